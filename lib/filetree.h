// File tree helpers: copying, removing and walking trees, making directories, permission modes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Flags of copy_file and remove_file.
enum {
    FILE_PRESERVE = 1,        // keep times, owner and permissions of the source
    FILE_DEREFERENCE = 2,     // follow a symbolic link given as source
    FILE_RECURSIVE = 4,       // descend into directories
    FILE_FORCE = 8,           // remove_file: no questions, a missing file is no error
    FILE_INTERACTIVE = 16,    // ask before overwriting or removing
    FILE_MAKE_HARDLINK = 32,  // copy_file makes a hard link instead of copying
    FILE_MAKE_SOFTLINK = 64,  // copy_file makes a symbolic link instead of copying
};

// Flags of recursive_action.
enum {
    WALK_RECURSE = 1,       // descend into directories
    WALK_FOLLOW_LINKS = 2,  // follow symbolic links at every level
    WALK_FOLLOW_TOP = 4,    // follow a symbolic link given as the starting path only
    WALK_DEPTH_FIRST = 8,   // directory callback after the directory's contents
};

// A walk callback: 0 failure, 1 go on, 2 (directory, before its contents) do not descend.
typedef int (*kx_walk_action)(const char *path, struct stat *st, void *data, int depth);

// Copies source to dest (a whole tree with FILE_RECURSIVE). 0 on success (also
// when a question was answered no), -1 on failure; every failure is reported.
int copy_file(const char *source, const char *dest, int flags);
// Removes path (a whole tree with FILE_RECURSIVE). 0 on success or a "no", -1 on failure.
int remove_file(const char *path, int flags);
// Visits path with the callbacks (a null callback always goes on). 1 when all succeeded, else 0.
int recursive_action(const char *path, unsigned flags, kx_walk_action file_action,
                     kx_walk_action dir_action, void *data, int depth);
// Creates path (and its parents with FILE_RECURSIVE); mode -1 means 0777 less the umask.
int kx_make_directory(const char *path, long mode, int flags);

// Applies an octal or symbolic mode text to *mode: 1 done, 0 not a mode (*mode unchanged).
int kx_parse_mode(const char *text, mode_t *mode);
// "drwxr-xr-x" and the like, in a static buffer overwritten by the next call.
const char *kx_mode_string(mode_t mode);

// True when path exists and is a directory; fills *st when given.
bool is_directory(const char *path, bool follow_links, struct stat *st);

// The process-wide table of (device, inode, name) that copy_file uses to stop recursion.
const char *is_in_ino_dev_hashtable(const struct stat *st);
void add_to_ino_dev_hashtable(const struct stat *st, const char *name);

// Null for the names "." and "..", else the new text path/name.
char *concat_subpath_file(const char *path, const char *name);
// New absolute path with "//", "." and ".." collapsed and no trailing '/'; null when the
// current directory cannot be read for a relative path.
char *kx_simplify_path(const char *path);

// Copies all data from one descriptor to another, through the kernel when it can; the
// total, or -1 after the "read error"/"write error" message.
long long kx_copy_file_data(int from, int to);

// The argument check that cp and mv share: 3 a directory, 1 anything else that exists,
// 0 missing, -1 on another error (after "cannot stat '%s'").
int cp_mv_stat2(const char *path, struct stat *st, int (*statfn)(const char *, struct stat *));
int cp_mv_stat(const char *path, struct stat *st);

// Option parsing of the node makers (-m MODE): the mode to create with (0666 by default).
mode_t getopt_mk_fifo_nod(char **argv);
