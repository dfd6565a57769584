// chown: changes the owner and group of files, optionally through whole trees.
#include <sys/stat.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

enum { OPT_R = 1, OPT_h = 2 };

kx_uidgid ugid;
unsigned opts;

int chown_action(const char *path, struct stat *st, void *data, int depth)
{
    int r;
    if (depth > 0) {
        // A link inside the tree is never followed, so a link planted there
        // cannot send the change to a file outside it: with -h the link itself
        // changes, else it is left alone. Everything else inside the tree is
        // changed without following, which also holds if an entry is swapped
        // for a link after it was looked at.
        if (S_ISLNK(st->st_mode) && !(opts & OPT_h))
            return 1;
        r = lchown(path, ugid.uid, ugid.gid);
    } else {
        // An id left out is passed as -1, which the system keeps unchanged.
        r = (opts & OPT_h) ? lchown(path, ugid.uid, ugid.gid) : chown(path, ugid.uid, ugid.gid);
    }
    if (r < 0) {
        kx_simple_perror_msg(path);
        return 0;
    }
    return 1;
}

}  // namespace

int chown_main(int argc, char **argv)
{
    opt_complementary = "-2";
    opts = getopt32(argv, "Rh");
    argv += optind;
    parse_chown_usergroup_or_die(&ugid, *argv++);
    unsigned flags = WALK_DEPTH_FIRST | ((opts & OPT_R) ? WALK_RECURSE : 0);
    int status = 0;
    for (; *argv; argv++) {
        if (!recursive_action(*argv, flags, chown_action, chown_action, nullptr, 0))
            status = 1;
    }
    return status;
}
