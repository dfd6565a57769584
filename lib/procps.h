// Walks the kernel's process table one process per call, plus the lookups built on it.
#pragma once

#include <dirent.h>
#include <sys/types.h>

// Fields to fill (bits of the flags of procps_scan).
enum {
    PSSCAN_PID = 0x1,
    PSSCAN_PPID = 0x2,
    PSSCAN_PGID = 0x4,
    PSSCAN_SID = 0x8,
    PSSCAN_UIDGID = 0x10,
    PSSCAN_COMM = 0x20,
    PSSCAN_ARGV0 = 0x80,
    PSSCAN_STATE = 0x200,
    PSSCAN_VSZ = 0x400,
    PSSCAN_RSS = 0x800,
    PSSCAN_STIME = 0x1000,
    PSSCAN_UTIME = 0x2000,
    PSSCAN_TTY = 0x4000,
    // Any of these reads the whole stat file.
    PSSCAN_STAT = PSSCAN_PPID | PSSCAN_PGID | PSSCAN_SID | PSSCAN_COMM | PSSCAN_STATE | PSSCAN_VSZ
                  | PSSCAN_RSS | PSSCAN_STIME | PSSCAN_UTIME | PSSCAN_TTY,
};

// One process; owned by the scan and reused for every process of it.
struct process_entry {
    DIR *proc_dir;
    unsigned char kb_shift;  // pages << kb_shift = KiB
    char *argv0;             // first word of the command line, or null
    unsigned long vsz;       // KiB (wider than 32 bits where addresses are)
    unsigned long rss;       // KiB
    unsigned long stime, utime;  // clock ticks
    unsigned pid, ppid, pgid, sid;
    unsigned uid, gid;
    int tty_major, tty_minor;
    char state[4];  // letter; 'W' or ' '; '<', 'N' or ' '; NUL
    char comm[16];  // as the kernel reports it, at most 15 characters
};

// The next process (start with null), or null at the end, when the entry and
// its directory are released. A scan stopped early keeps its entry open.
process_entry *procps_scan(process_entry *sp, int flags);

// A new 0-terminated array of the ids of all processes named `name` (by
// command name, or by the last component of argv[0]); the caller frees it.
pid_t *find_pid_by_name(const char *name);

// The command line of `pid` with its separators as blanks, or "[comm]" when it
// has none (kernel threads). `buf` holds `size` + 1 bytes.
void read_cmdline(char *buf, int size, unsigned pid, const char *comm);

// The name of user `uid` (at most 11 characters) or the id in decimal; valid
// until clear_username_cache.
const char *get_cached_username(uid_t uid);
// The same for groups.
const char *get_cached_groupname(gid_t gid);
void clear_username_cache();
