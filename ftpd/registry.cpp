// The session registry: one 300-byte record per logged-in session in a file shared by all sessions.
#include "registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "control.h"
#include "logging.h"
#include "login.h"
#include "session.h"

const char *wharfdutmp_path = "/var/run/wharfdutmp";

namespace {

int registry_fd = -1;
off_t slot_offset = -1;  // this session's record; -1 while it has none

// Sessions that log in at the same moment must not pick the same free slot:
// the search and the write of the record happen under one exclusive lock.
class registry_lock {
public:
    registry_lock()
    {
        while (flock(registry_fd, LOCK_EX) < 0) {
            if (errno != EINTR) {
                // Going on unlocked only risks a shared slot; refusing the
                // login over it would be worse.
                wharfd_log("Could not lock %s: %s\n", wharfdutmp_path, strerror(errno));
                return;
            }
        }
        locked_ = true;
    }
    ~registry_lock()
    {
        if (locked_ && flock(registry_fd, LOCK_UN) < 0)
            wharfd_log("Could not unlock %s: %s\n", wharfdutmp_path, strerror(errno));
    }
    registry_lock(const registry_lock &) = delete;
    registry_lock &operator=(const registry_lock &) = delete;

private:
    bool locked_ = false;
};

// Read the record at offset; true only for a whole record.
bool read_record(off_t offset, unsigned char *rec)
{
    size_t got = 0;
    while (got < WHARFDUTMP_SIZE) {
        ssize_t n = pread(registry_fd, rec + got, WHARFDUTMP_SIZE - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void write_record(off_t offset, const unsigned char *rec)
{
    size_t done = 0;
    while (done < WHARFDUTMP_SIZE) {
        ssize_t n = pwrite(registry_fd, rec + done, WHARFDUTMP_SIZE - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            wharfd_log("Could not write %s: %s\n", wharfdutmp_path, strerror(errno));
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// The first free slot, or the end of the file. A torn last record (shorter
// than a whole one) is a slot too, so that records stay aligned.
off_t find_free_slot()
{
    unsigned char rec[WHARFDUTMP_SIZE];
    off_t offset = 0;
    while (read_record(offset, rec) && rec[WHARFDUTMP_ACTIVE] != 0)
        offset += WHARFDUTMP_SIZE;
    return offset;
}

void copy_field(unsigned char *dst, const char *src, size_t len)
{
    memset(dst, 0, len);
    if (src)
        memcpy(dst, src, strnlen(src, len));
}

}  // namespace

void wharfdutmp_encode(unsigned char *rec, const wharfdutmp_entry &entry)
{
    memset(rec, 0, WHARFDUTMP_SIZE);
    rec[WHARFDUTMP_ACTIVE] = entry.active ? 1 : 0;
    int32_t pid = entry.pid;
    memcpy(rec + WHARFDUTMP_PID, &pid, sizeof pid);
    copy_field(rec + WHARFDUTMP_USER, entry.user, WHARFDUTMP_USER_LEN);
    copy_field(rec + WHARFDUTMP_HOST, entry.host, WHARFDUTMP_HOST_LEN);
    // 32 bits of seconds; kept unsigned so that the field rolls over in 2106.
    uint32_t when = static_cast<uint32_t>(entry.time);
    memcpy(rec + WHARFDUTMP_TIME, &when, sizeof when);
}

void wharfdutmp_decode(const unsigned char *rec, wharfdutmp_entry *entry)
{
    entry->active = rec[WHARFDUTMP_ACTIVE];
    memcpy(&entry->pid, rec + WHARFDUTMP_PID, sizeof entry->pid);
    memcpy(entry->user, rec + WHARFDUTMP_USER, WHARFDUTMP_USER_LEN);
    entry->user[WHARFDUTMP_USER_LEN] = '\0';
    memcpy(entry->host, rec + WHARFDUTMP_HOST, WHARFDUTMP_HOST_LEN);
    entry->host[WHARFDUTMP_HOST_LEN] = '\0';
    uint32_t when;
    memcpy(&when, rec + WHARFDUTMP_TIME, sizeof when);
    entry->time = static_cast<time_t>(when);
}

void wharfdutmp_init()
{
    // The registry tells who is logged in from where: root only.
    registry_fd = open(wharfdutmp_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (registry_fd < 0) {
        wharfd_log("Could not open log file %s.\n", wharfdutmp_path);
        control_printf(2, "421-Could not open file %s\r\n421 Server disabled for security reasons.",
                       wharfdutmp_path);
        exit(1);
    }
    slot_offset = -1;
}

void wharfdutmp_log(int login)
{
    if (registry_fd < 0)
        return;
    wharfdutmp_entry entry{};
    entry.active = login ? 1 : 0;
    entry.pid = static_cast<int32_t>(getpid());
    entry.time = time(nullptr);
    if (login) {
        mystrncpy(entry.user, user, WHARFDUTMP_USER_LEN);
        mystrncpy(entry.host, remotehostname ? remotehostname : "", WHARFDUTMP_HOST_LEN);
    } else if (slot_offset < 0) {
        return;  // nothing taken, nothing to free
    }
    unsigned char rec[WHARFDUTMP_SIZE];
    wharfdutmp_encode(rec, entry);

    registry_lock lock;
    // A session that logs in again keeps its slot instead of leaking one.
    if (slot_offset < 0)
        slot_offset = find_free_slot();
    write_record(slot_offset, rec);
}

void wharfdutmp_end()
{
    if (registry_fd < 0)
        return;
    if (slot_offset >= 0)
        wharfdutmp_log(0);
    close(registry_fd);
    registry_fd = -1;
    slot_offset = -1;
}

int wharfdutmp_read(long index, wharfdutmp_entry *entry)
{
    if (registry_fd < 0 || index < 0)
        return 0;
    unsigned char rec[WHARFDUTMP_SIZE];
    if (!read_record(static_cast<off_t>(index) * static_cast<off_t>(WHARFDUTMP_SIZE), rec))
        return 0;
    wharfdutmp_decode(rec, entry);
    return 1;
}

int wharfdutmp_usercount(const char *name)
{
    bool all = strcmp(name, "*") == 0;
    int count = 0;
    wharfdutmp_entry entry;
    for (long i = 0; wharfdutmp_read(i, &entry); i++)
        if (entry.active && (all || strcmp(entry.user, name) == 0))
            count++;
    return count;
}

int wharfdutmp_pidexists(int pid)
{
    wharfdutmp_entry entry;
    for (long i = 0; wharfdutmp_read(i, &entry); i++)
        if (entry.active && entry.pid == pid)
            return 1;
    return 0;
}

void wharfdutmp_remove_pid(int pid)
{
    if (registry_fd < 0)
        return;
    static const unsigned char zero[WHARFDUTMP_SIZE] = {};
    registry_lock lock;
    wharfdutmp_entry entry;
    for (long i = 0; wharfdutmp_read(i, &entry); i++)
        if (entry.pid == pid)
            write_record(static_cast<off_t>(i) * static_cast<off_t>(WHARFDUTMP_SIZE), zero);
}
