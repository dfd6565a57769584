// cp: copies files and trees, or makes links to them.
#include <cstdlib>
#include <sys/stat.h>

#include "lib/libkx.h"

namespace {

// Option bits in the order of the option string; the first seven are laid out
// like the copy_file flags.
enum {
    OPT_p = 1, OPT_d = 2, OPT_R = 4, OPT_f = 8, OPT_i = 16, OPT_l = 32, OPT_s = 64,
};

int stat_follow(const char *path, struct stat *st)
{
    return stat(path, st);
}

int stat_nofollow(const char *path, struct stat *st)
{
    return lstat(path, st);
}

}  // namespace

int cp_main(int argc, char **argv)
{
    opt_complementary = "-2:l--s:s--l:Pd:rRd:Rd:apdR";
    unsigned opts = getopt32(argv, "pdRfilsarPHL");
    int flags = static_cast<int>(opts & (OPT_p | OPT_R | OPT_f | OPT_i | OPT_l | OPT_s));
    if (!(opts & OPT_d))
        flags |= FILE_DEREFERENCE;
    // Without -f every existing destination is asked about.
    if (!(opts & OPT_f))
        flags |= FILE_INTERACTIVE;

    argc -= optind;
    argv += optind;
    char *dest = argv[argc - 1];
    int status = 0;

    if (argc == 2) {
        struct stat st;
        int s = cp_mv_stat2(argv[0], &st, (opts & OPT_d) ? stat_nofollow : stat_follow);
        if (s < 0)
            return 1;
        int d = cp_mv_stat(dest, &st);
        if (d < 0)
            return 1;
        bool src_dir = s & 2, dest_dir = d & 2;
        if ((!src_dir && !dest_dir) || ((opts & OPT_R) && src_dir && d == 0))
            return copy_file(argv[0], dest, flags) < 0 ? 1 : 0;
    }
    for (int i = 0; i < argc - 1; i++) {
        // The slashes are stripped from a copy: the source is copied as it was
        // named ("link/" is the directory a link points to, not the link).
        char *name = xstrdup(argv[i]);
        char *target = concat_path_file(dest, kx_get_last_path_component_strip(name));
        free(name);
        if (copy_file(argv[i], target, flags) < 0)
            status = 1;
        free(target);
    }
    return status;
}
