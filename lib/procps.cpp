// Process table scanner over /proc, the name lookup used by killall and the user name cache of listings.
#include "lib/procps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

constexpr int kReadMax = 1023;  // stat and cmdline are read into 1 024-byte buffers

// Reads at most kReadMax bytes of /proc/<pid>/<file> with one read; -1 when
// the file cannot be opened or read (the process may have just ended).
ssize_t read_proc_file(unsigned pid, const char *file, char *buf)
{
    char path[sizeof("/proc//cmdline") + 3 * sizeof(unsigned)];
    std::snprintf(path, sizeof(path), "/proc/%u/%s", pid, file);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = safe_read(fd, buf, kReadMax);
    close(fd);
    if (n >= 0)
        buf[n] = '\0';
    return n;
}

// Cursor over the fields of a stat line: unsigned decimals separated by one blank.
struct field_reader {
    const char *p;
    const char *end;

    // Steps past the current field and the blank after it.
    void skip()
    {
        while (p < end && *p != ' ')
            p++;
        if (p < end)
            p++;
    }
    // 64 bits whatever long is: a size in bytes may pass 4 GiB.
    unsigned long long number()
    {
        unsigned long long v = 0;
        while (p < end && *p >= '0' && *p <= '9')
            v = v * 10 + static_cast<unsigned long long>(*p++ - '0');
        skip();
        return v;
    }
    // Only the sign matters: -1, 0 or 1.
    int sign()
    {
        int s = 0;
        if (p < end && *p == '-')
            s = -1;
        else if (p < end && *p >= '1' && *p <= '9')
            s = 1;
        skip();
        return s;
    }
    void skip_fields(int n)
    {
        while (n-- > 0)
            skip();
    }
};

void parse_stat(process_entry *sp, char *buf, size_t len)
{
    char *open_paren = static_cast<char *>(std::memchr(buf, '(', len));
    if (!open_paren)
        return;
    char *close_paren = nullptr;
    for (char *q = buf + len; q > open_paren + 1;)
        if (*--q == ')') {
            close_paren = q;
            break;
        }
    if (!close_paren)
        return;
    size_t comm_len = static_cast<size_t>(close_paren - open_paren - 1);
    if (comm_len > sizeof(sp->comm) - 1)
        comm_len = sizeof(sp->comm) - 1;
    std::memcpy(sp->comm, open_paren + 1, comm_len);
    sp->comm[comm_len] = '\0';

    // ") S ppid pgid sid tty ..."
    char *end = buf + len;
    if (end - close_paren < 3)
        return;
    char letter = close_paren[2];
    field_reader f{close_paren + 4 <= end ? close_paren + 4 : end, end};
    sp->ppid = static_cast<unsigned>(f.number());
    sp->pgid = static_cast<unsigned>(f.number());
    sp->sid = static_cast<unsigned>(f.number());
    unsigned long tty = static_cast<unsigned long>(f.number());
    sp->tty_major = static_cast<int>((tty >> 8) & 0xfff);
    sp->tty_minor = static_cast<int>((tty & 0xff) | ((tty >> 12) & 0xfff00));
    f.skip_fields(6);
    sp->utime = static_cast<unsigned long>(f.number());
    sp->stime = static_cast<unsigned long>(f.number());
    f.skip_fields(3);
    int nice = f.sign();
    f.skip_fields(3);
    sp->vsz = static_cast<unsigned long>(f.number() / 1024);
    sp->rss = static_cast<unsigned long>(f.number() << sp->kb_shift);

    sp->state[0] = letter;
    sp->state[1] = (sp->vsz == 0 && letter != 'Z') ? 'W' : ' ';
    sp->state[2] = nice < 0 ? '<' : nice > 0 ? 'N' : ' ';
    sp->state[3] = '\0';
}

void free_entry(process_entry *sp)
{
    if (sp->proc_dir)
        closedir(sp->proc_dir);
    std::free(sp->argv0);
    std::free(sp);
}

bool next_pid(process_entry *sp, unsigned *pid)
{
    while (dirent *d = readdir(sp->proc_dir)) {
        if (d->d_name[0] < '0' || d->d_name[0] > '9')
            continue;
        unsigned long n = kx_strtoul(d->d_name, nullptr, 10);
        if (errno == 0 && n <= 0xffffffffUL) {
            *pid = static_cast<unsigned>(n);
            return true;
        }
    }
    return false;
}

}  // namespace

process_entry *procps_scan(process_entry *sp, int flags)
{
    if (!sp) {
        sp = static_cast<process_entry *>(xzalloc(sizeof(*sp)));
        sp->proc_dir = xopendir("/proc");
        long page = sysconf(_SC_PAGESIZE);
        unsigned char shift = 0;
        while (page > 1024) {
            page >>= 1;
            shift++;
        }
        sp->kb_shift = shift;
    }

    unsigned pid;
    if (!next_pid(sp, &pid)) {
        free_entry(sp);
        return nullptr;
    }

    // A field that cannot be read for this process stays empty rather than
    // keeping what the previous process had, argv0 included.
    std::free(sp->argv0);
    sp->argv0 = nullptr;
    sp->vsz = sp->rss = 0;
    sp->stime = sp->utime = 0;
    sp->ppid = sp->pgid = sp->sid = 0;
    sp->uid = sp->gid = 0;
    sp->tty_major = sp->tty_minor = 0;
    std::memset(sp->state, 0, sizeof(sp->state));
    std::memset(sp->comm, 0, sizeof(sp->comm));
    sp->pid = pid;

    if ((flags & ~PSSCAN_PID) == 0)
        return sp;

    if (flags & PSSCAN_UIDGID) {
        char path[sizeof("/proc/") + 3 * sizeof(unsigned)];
        std::snprintf(path, sizeof(path), "/proc/%u", pid);
        struct stat st;
        if (stat(path, &st) != 0)
            return sp;
        sp->uid = st.st_uid;
        sp->gid = st.st_gid;
    }

    char buf[kReadMax + 1];
    if (flags & PSSCAN_STAT) {
        ssize_t n = read_proc_file(pid, "stat", buf);
        if (n < 0)
            return sp;
        parse_stat(sp, buf, static_cast<size_t>(n));
    }

    if (flags & PSSCAN_ARGV0) {
        ssize_t n = read_proc_file(pid, "cmdline", buf);
        if (n > 0)
            sp->argv0 = xstrdup(buf);  // up to the first NUL: the first word
    }
    return sp;
}

pid_t *find_pid_by_name(const char *name)
{
    size_t count = 0;
    pid_t *pids = static_cast<pid_t *>(xmalloc(sizeof(pid_t)));
    process_entry *sp = nullptr;
    while ((sp = procps_scan(sp, PSSCAN_PID | PSSCAN_COMM | PSSCAN_ARGV0)) != nullptr) {
        // A command name of 15 characters may be cut short by the kernel:
        // only argv[0] can tell then.
        bool match = std::strlen(sp->comm) < sizeof(sp->comm) - 1 && std::strcmp(sp->comm, name) == 0;
        if (!match && sp->argv0) {
            const char *slash = std::strrchr(sp->argv0, '/');
            match = std::strcmp(slash ? slash + 1 : sp->argv0, name) == 0;
        }
        if (match) {
            pids = static_cast<pid_t *>(xrealloc(pids, (count + 2) * sizeof(pid_t)));
            pids[count++] = static_cast<pid_t>(sp->pid);
        }
    }
    pids[count] = 0;
    return pids;
}

void read_cmdline(char *buf, int size, unsigned pid, const char *comm)
{
    if (size < 0)
        size = 0;
    char path[sizeof("/proc//cmdline") + 3 * sizeof(unsigned)];
    std::snprintf(path, sizeof(path), "/proc/%u/cmdline", pid);
    ssize_t n = size > 0 ? open_read_close(path, buf, static_cast<size_t>(size)) : -1;
    if (n <= 0) {
        std::snprintf(buf, static_cast<size_t>(size) + 1, "[%s]", comm);
        return;
    }
    buf[n] = '\0';
    for (ssize_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(buf[i]) < ' ')
            buf[i] = ' ';
}

namespace {

struct id_name {
    unsigned id;
    char name[12];
};

// Rows are allocated one by one, so that a name handed out stays where it is
// while the array of rows grows.
struct name_cache {
    id_name **rows;
    size_t count;
};

name_cache user_cache, group_cache;

const char *cached_name(name_cache &cache, unsigned id, char *(*lookup)(char *, int, long))
{
    for (size_t i = 0; i < cache.count; i++)
        if (cache.rows[i]->id == id)
            return cache.rows[i]->name;
    cache.rows = static_cast<id_name **>(xrealloc(cache.rows, (cache.count + 1) * sizeof(id_name *)));
    id_name *row = static_cast<id_name *>(xmalloc(sizeof(id_name)));
    cache.rows[cache.count++] = row;
    row->id = id;
    lookup(row->name, sizeof(row->name), static_cast<long>(id));
    return row->name;
}

void clear_cache(name_cache &cache)
{
    for (size_t i = 0; i < cache.count; i++)
        std::free(cache.rows[i]);
    std::free(cache.rows);
    cache = {};
}

}  // namespace

const char *get_cached_username(uid_t uid)
{
    return cached_name(user_cache, uid, kx_getpwuid);
}

const char *get_cached_groupname(gid_t gid)
{
    return cached_name(group_cache, gid, kx_getgrgid);
}

void clear_username_cache()
{
    clear_cache(user_cache);
    clear_cache(group_cache);
}
