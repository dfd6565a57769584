// The daemon's configuration file: global, user, group and directory blocks, and the option lookup.
#ifndef WHARFD_CONFIG_H
#define WHARFD_CONFIG_H

// Path of the configuration file; null means none (-n: every option empty).
extern char *configpath;

// Whether user and group blocks take part in lookups: set by the login code
// while `user` (login.h) names a system account, whose copy is `userinfo`.
extern unsigned char userinfo_set;

// Read configpath; a file that cannot be opened ends the process with a 421
// reply. Nothing happens when configpath is null.
void config_init();
// The value of option name for the current user and directory; "" when unset.
// The text stays valid (and in place) for the life of the process.
const char *config_getoption(const char *name);
// Re-read the re-readable global options in place (work of a SIGHUP) and
// recompute the session values that depend on them.
void Reread_Config_File();
// Resolve the member lists of all group blocks (once per process).
void expand_groups();
// Nothing to release: options live as long as the process.
void config_end();

// Drop everything read so far (the tests read several files in one process).
void config_reset();

#endif
