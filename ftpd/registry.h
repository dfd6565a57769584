// The session registry: one 300-byte record per logged-in session in a file shared by all sessions.
#ifndef WHARFD_REGISTRY_H
#define WHARFD_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <ctime>

// Byte layout of one record (platform byte order for the numbers).
enum : size_t {
    WHARFDUTMP_SIZE = 300,
    WHARFDUTMP_ACTIVE = 0,
    WHARFDUTMP_PID = 4,
    WHARFDUTMP_USER = 8,
    WHARFDUTMP_USER_LEN = 31,
    WHARFDUTMP_HOST = 39,
    WHARFDUTMP_HOST_LEN = 256,
    WHARFDUTMP_TIME = 296,
};

// One record decoded.
struct wharfdutmp_entry {
    int active;
    int32_t pid;
    char user[WHARFDUTMP_USER_LEN + 1];
    char host[WHARFDUTMP_HOST_LEN + 1];
    time_t time;
};

// The registry's path (fixed; tests point it elsewhere before wharfdutmp_init).
extern const char *wharfdutmp_path;

// Open (and create) the registry; failure ends the process with a 421 reply.
void wharfdutmp_init();
// login 1: take a free slot and record this session's user and host (from
// `user` and `remotehostname`); login 0: mark this session's slot free.
void wharfdutmp_log(int login);
// Free this session's slot (if one was taken) and close the registry.
void wharfdutmp_end();
// Active records whose user is name; "*" counts all active records.
int wharfdutmp_usercount(const char *name);
// 1 when an active record carries pid, else 0.
int wharfdutmp_pidexists(int pid);
// Overwrite every record of pid with zero bytes.
void wharfdutmp_remove_pid(int pid);
// Read the record at index (from 0); 1 when one was read, 0 at the end or
// when the registry is not open.
int wharfdutmp_read(long index, wharfdutmp_entry *entry);

// Record codec, shared with the tests.
void wharfdutmp_encode(unsigned char *rec, const wharfdutmp_entry &entry);
void wharfdutmp_decode(const unsigned char *rec, wharfdutmp_entry *entry);

#endif
