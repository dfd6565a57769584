// ln: makes hard or symbolic links, with optional backups of what they replace.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

enum { OPT_s = 1, OPT_f = 2, OPT_n = 4, OPT_b = 8, OPT_S = 16 };

// The directory holding path's last component, examined; false when it cannot be.
bool stat_parent(const char *path, struct stat *st)
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        return stat(".", st) == 0;
    if (slash == path)
        return stat("/", st) == 0;
    char *dir = xstrndup(path, static_cast<size_t>(slash - path));
    int r = stat(dir, st);
    free(dir);
    return r == 0;
}

// True when the two paths are one directory entry (same directory, same name).
bool same_entry(const char *a, const char *b)
{
    struct stat da, db;
    if (!stat_parent(a, &da) || !stat_parent(b, &db))
        return false;
    return da.st_dev == db.st_dev && da.st_ino == db.st_ino &&
           strcmp(kx_get_last_path_component_nostrip(a), kx_get_last_path_component_nostrip(b)) == 0;
}

// True when moving aside or removing what is at linkpath would take away the
// very file the new link is to name, so that the link would end up pointing
// at nothing and the file would be gone. A symbolic link's text is read from
// the link's own directory, so it is resolved from there; another hard link to
// the same file is harmless to replace and is not counted.
bool link_names_itself(const char *target, const char *linkpath, bool symbolic)
{
    struct stat old_st, target_st;
    if (lstat(linkpath, &old_st) < 0)
        return false;
    if (!symbolic) {
        return lstat(target, &target_st) == 0 && target_st.st_dev == old_st.st_dev &&
               target_st.st_ino == old_st.st_ino && same_entry(target, linkpath);
    }
    int r;
    const char *slash = strrchr(linkpath, '/');
    if (target[0] == '/' || !slash) {
        r = stat(target, &target_st);
    } else {
        char *resolved = xasprintf("%.*s/%s", static_cast<int>(slash - linkpath), linkpath, target);
        r = stat(resolved, &target_st);
        free(resolved);
    }
    return r == 0 && target_st.st_dev == old_st.st_dev && target_st.st_ino == old_st.st_ino;
}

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
        if ((opts & (OPT_b | OPT_f)) && link_names_itself(target, linkpath, opts & OPT_s)) {
            kx_error_msg("'%s' and '%s' are the same file", target, linkpath);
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
