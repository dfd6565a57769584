// The session's virtual current directory, path mapping and the directory commands.
#ifndef WHARFD_PATHS_H
#define WHARFD_PATHS_H

// Create the virtual current directory from the process's current directory
// (end of a login).
void wharfd_cwd_init();
// A new copy of the virtual current directory (free it), or null before login.
char *wharfd_cwd_getcwd();
// The virtual current directory itself (not a copy), or null before login.
const char *wharfd_cwd_current();
// Map a client path to a new absolute path (free it): "." and ".." are resolved
// textually against the virtual current directory and never climb above "/".
// Null only when memory is exhausted.
char *wharfd_cwd_mappath(const char *path);
// The same against an explicit base directory (the mapping's pure core).
char *wharfd_mappath_from(const char *base, const char *path);
// Map path and enter it; 0 or an errno value. On failure nothing changes.
int wharfd_cwd_chdir(const char *path);
// Free the virtual current directory (exit handler).
void wharfd_cwd_end();

#endif
