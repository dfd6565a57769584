// ln: makes hard or symbolic links, with optional backups of what they replace.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

enum { OPT_s = 1, OPT_f = 2, OPT_n = 4, OPT_b = 8, OPT_S = 16 };

}  // namespace

int ln_main(int argc, char **argv)
{
    const char *suffix = "~";
    char *opt_suffix = nullptr;
    unsigned opts = getopt32(argv, "sfnbS:", &opt_suffix);
    if (opt_suffix)
        suffix = opt_suffix;
    argc -= optind;
    argv += optind;
    if (argc == 0)
        kx_show_usage();

    char *dest;
    char *owned = nullptr;
    int ntargets;
    if (argc == 1) {
        // One operand: a link of the same name in the current directory.
        owned = xstrdup(argv[0]);
        dest = kx_get_last_path_component_strip(owned);
        ntargets = 1;
    } else {
        dest = argv[argc - 1];
        ntargets = argc - 1;
    }

    int status = 0;
    for (int i = 0; i < ntargets; i++) {
        const char *target = argv[i];
        char *linkpath = dest;
        if (is_directory(dest, !(opts & OPT_n), nullptr)) {
            char *copy = xstrdup(target);
            linkpath = concat_path_file(dest, kx_get_last_path_component_strip(copy));
            free(copy);
        }
        struct stat st;
        if (!(opts & OPT_s) && stat(target, &st) < 0 && lstat(target, &st) < 0) {
            kx_simple_perror_msg(target);
            status = 1;
            goto next;
        }
        if (opts & OPT_b) {
            char *backup = xasprintf("%s%s", linkpath, suffix);
            int r = rename(linkpath, backup);
            int e = errno;
            free(backup);
            if (r < 0 && e != ENOENT) {
                errno = e;
                kx_simple_perror_msg(linkpath);
                status = 1;
                goto next;
            }
            unlink(linkpath);  // already moved aside; nothing is left to remove
        } else if (opts & OPT_f) {
            unlink(linkpath);  // a missing destination is what we want anyway
        }
        if (((opts & OPT_s) ? symlink(target, linkpath) : link(target, linkpath)) < 0) {
            kx_simple_perror_msg(linkpath);
            status = 1;
        }
    next:
        if (linkpath != dest)
            free(linkpath);
    }
    free(owned);
    return status;
}
