// rm: removes files and, with -r, whole trees.
#include "lib/libkx.h"

#include <cstdlib>
#include <cstring>

namespace {

enum { OPT_f = 1, OPT_i = 2, OPT_R = 4, OPT_r = 8 };

}  // namespace

int rm_main(int argc, char **argv)
{
    opt_complementary = "f-i:i-f";
    unsigned opts = getopt32(argv, "fiRr");
    argv += optind;
    int flags = 0;
    if (opts & OPT_f)
        flags |= FILE_FORCE;
    if (opts & OPT_i)
        flags |= FILE_INTERACTIVE;
    if (opts & (OPT_R | OPT_r))
        flags |= FILE_RECURSIVE;
    if (!*argv) {
        if (opts & OPT_f)
            return 0;
        kx_show_usage();
    }
    int status = 0;
    for (; *argv; argv++) {
        // The operand itself is removed (and named in messages) as it was given.
        char *name = xstrdup(*argv);
        const char *base = kx_get_last_path_component_strip(name);
        bool dots = strcmp(base, ".") == 0 || strcmp(base, "..") == 0;
        free(name);
        if (dots) {
            kx_error_msg("cannot remove '.' or '..'");
            status = 1;
            continue;
        }
        if (remove_file(*argv, flags) < 0)
            status = 1;
    }
    return status;
}
