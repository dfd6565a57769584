// mkdir: creates directories, with their parents on request.
#include "lib/libkx.h"

namespace {

// Creates each named directory in turn, carrying on after a failure and returning 1 if one failed.
enum { OPT_m = 1, OPT_p = 2 };

}  // namespace

int mkdir_main(int argc, char **argv)
{
    char *smode = nullptr;
    unsigned opts = getopt32(argv, "m:p", &smode);
    long mode = -1;
    if (opts & OPT_m) {
        // Symbolic modes are applied to 0777, so g-w gives 0757. Without -m, mode stays -1, which
        // no parsed mode can equal.
        mode_t m = 0777;
        if (!kx_parse_mode(smode, &m))
            kx_error_msg_and_die("invalid mode '%s'", smode);
        mode = m;
    }
    argv += optind;
    if (!*argv)
        kx_show_usage();
    int status = 0;
    for (; *argv; argv++) {
        if (kx_make_directory(*argv, mode, (opts & OPT_p) ? FILE_RECURSIVE : 0) != 0)
            status = 1;
    }
    return status;
}
