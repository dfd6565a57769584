// mv: renames files, copying them across file systems when it must.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

enum { OPT_f = 1, OPT_i = 2 };

int stat_nofollow(const char *path, struct stat *st)
{
    return lstat(path, st);
}

// rename() cannot cross file systems: copy, and remove the source only once
// the whole copy is in place, so that a failed copy never loses the source.
// 0 done, 1 failed.
int move_across(const char *source, const char *target)
{
    struct stat src_st, dst_st;
    int s = cp_mv_stat2(source, &src_st, stat_nofollow);
    if (s <= 0) {
        if (s == 0) {
            errno = ENOENT;
            kx_perror_msg("cannot rename '%s'", source);
        }
        return 1;
    }
    int d = cp_mv_stat2(target, &dst_st, stat_nofollow);
    if (d < 0)
        return 1;
    if (d > 0) {
        if ((s ^ d) & 2) {
            bool target_is_dir = d & 2;
            kx_error_msg("cannot overwrite %sdirectory with %sdirectory", target_is_dir ? "" : "non-",
                         target_is_dir ? "non-" : "");
            return 1;
        }
        // Like rename(), a directory replaces only an empty directory.
        if (((d & 2) ? rmdir(target) : unlink(target)) < 0) {
            kx_perror_msg("cannot remove '%s'", target);
            return 1;
        }
    }
    if (copy_file(source, target, FILE_PRESERVE | FILE_RECURSIVE) < 0)
        return 1;
    if (remove_file(source, FILE_RECURSIVE | FILE_FORCE) < 0)
        return 1;
    return 0;
}

}  // namespace

int mv_main(int argc, char **argv)
{
    opt_complementary = "-2:f-i:i-f";
    unsigned opts = getopt32(argv, "fi");
    argc -= optind;
    argv += optind;
    char *dest = argv[argc - 1];
    struct stat st;
    int status = 0;
    bool two = argc == 2;
    int d = 0;
    if (two) {
        d = cp_mv_stat(dest, &st);
        if (d < 0)
            return 1;
    }
    for (int i = 0; i < argc - 1; i++) {
        char *source = argv[i];
        char *target;
        if (two && !(d & 2)) {
            target = dest;
        } else {
            // Stripped on a copy: the source is renamed as it was named.
            char *name = xstrdup(source);
            target = concat_path_file(dest, kx_get_last_path_component_strip(name));
            free(name);
            if (!two && cp_mv_stat(target, &st) < 0) {
                status = 1;
                goto next;
            }
        }
        {
            // rename() between two names of one file succeeds and does nothing,
            // which would report a move that never happened; and a link moved
            // onto the file it points to would replace it with a link to itself.
            struct stat src_st, dst_st, pointed;
            if (lstat(source, &src_st) == 0 && lstat(target, &dst_st) == 0 &&
                ((src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) ||
                 (S_ISLNK(src_st.st_mode) && stat(source, &pointed) == 0 && pointed.st_dev == dst_st.st_dev &&
                  pointed.st_ino == dst_st.st_ino))) {
                kx_error_msg("'%s' and '%s' are the same file", source, target);
                status = 1;
                goto next;
            }
        }
        if (!(opts & OPT_f) && lstat(target, &st) == 0) {
            if (fprintf(stderr, "%s: overwrite '%s'? ", applet_name, target) < 0) {
                status = 1;
                goto next;
            }
            if (!kx_ask_confirmation())
                goto next;
        }
        if (rename(source, target) < 0) {
            if (errno == EXDEV) {
                if (move_across(source, target))
                    status = 1;
            } else {
                kx_perror_msg("cannot rename '%s'", source);
                status = 1;
            }
        }
    next:
        if (target != dest)
            free(target);
    }
    return status;
}
