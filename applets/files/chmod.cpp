// chmod: changes permission modes, optionally through whole trees.
#include <cstring>
#include <sys/stat.h>

#include "lib/libkx.h"

namespace {

bool chmod_recursive;

int chmod_action(const char *path, struct stat *st, void *data, int depth)
{
    // Links met inside a tree are not followed: their targets may lie anywhere.
    if (depth > 0 && S_ISLNK(st->st_mode))
        return 1;
    struct stat top;
    if (depth == 0) {
        if (stat(path, &top) < 0) {
            kx_simple_perror_msg(path);
            return 0;
        }
        st = &top;
    }
    const char *text = static_cast<const char *>(data);
    mode_t mode = st->st_mode;
    if (!kx_parse_mode(text, &mode))
        kx_error_msg_and_die("invalid mode: %s", text);
    if (chmod(path, mode & 07777) < 0) {
        kx_simple_perror_msg(path);
        return 0;
    }
    return 1;
}

}  // namespace

int chmod_main(int argc, char **argv)
{
    // A mode like -w would look like an option: hide it from the parser.
    char *hidden = nullptr;
    for (char **a = argv + 1; *a && (*a)[0] == '-'; a++) {
        if (strcmp(*a, "-") == 0 || strcmp(*a, "--") == 0 || strcmp(*a, "-R") == 0)
            continue;
        hidden = *a;
        hidden[0] = 'a';
        break;
    }
    opt_complementary = "-2";
    chmod_recursive = getopt32(argv, "R") & 1;
    if (hidden)
        hidden[0] = '-';
    argv += optind;
    char *mode = *argv++;
    int status = 0;
    for (; *argv; argv++) {
        if (!recursive_action(*argv, chmod_recursive ? WALK_RECURSE : 0, chmod_action, chmod_action, mode, 0))
            status = 1;
    }
    return status;
}
