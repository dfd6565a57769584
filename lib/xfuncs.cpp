// Checked wrappers around C library calls.
#include "lib/xfuncs.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lib/io.h"

// Wraps memory, file, descriptor, ioctl, socket and regex calls so that callers need not test each
// result themselves. A wrapper makes its call and then either reports a failure and hands the
// failing result back, or ends the process through one of the dying message functions. The
// allocating helpers build on xmalloc and xrealloc, so they share one rule: a null result is a
// failure only when the requested size was not zero. Buffers returned here come from malloc and
// belong to the caller.
void *malloc_or_warn(size_t size)
{
    void *p = malloc(size);
    if (!p && size)
        kx_error_msg("%s", kx_msg_memory_exhausted);
    return p;
}

// malloc(0) may return null without having failed, so a caller that passes 0 must be ready for a
// null result.
void *xmalloc(size_t size)
{
    void *p = malloc(size);
    if (!p && size)
        kx_error_msg_and_die("%s", kx_msg_memory_exhausted);
    return p;
}

void *xzalloc(size_t size)
{
    void *p = xmalloc(size);
    // xmalloc returns null only for size 0, and memset must not be given a null pointer.
    if (p)
        memset(p, 0, size);
    return p;
}

void *xrealloc(void *ptr, size_t size)
{
    void *p = realloc(ptr, size);
    if (!p && size)
        kx_error_msg_and_die("%s", kx_msg_memory_exhausted);
    return p;
}

char *xstrdup(const char *s)
{
    // A null string passes through as null, so an optional value can be copied without a test.
    if (!s)
        return nullptr;
    char *p = strdup(s);
    if (!p)
        kx_error_msg_and_die("%s", kx_msg_memory_exhausted);
    return p;
}

char *xstrndup(const char *s, size_t n)
{
    // strnlen stops after n bytes, so s needs no terminator within them: "abcdef" with n = 3 gives
    // "abc".
    size_t len = strnlen(s, n);
    char *p = static_cast<char *>(xmalloc(len + 1));
    memcpy(p, s, len);
    p[len] = '\0';
    return p;
}

char *xasprintf(const char *fmt, ...)
{
    va_list ap;
    char *p;
    va_start(ap, fmt);
    int r = vasprintf(&p, fmt, ap);
    va_end(ap);
    if (r < 0)
        kx_error_msg_and_die("%s", kx_msg_memory_exhausted);
    return p;
}

int open3_or_warn(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        kx_perror_msg("can't open '%s'", path);
    return fd;
}

int open_or_warn(const char *path, int flags)
{
    // The mode counts only when flags ask for a file to be created, and the umask then reduces it.
    return open3_or_warn(path, flags, 0666);
}

int open3_or_die(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        kx_perror_msg_and_die("can't open '%s'", path);
    return fd;
}

int xopen(const char *path, int flags)
{
    return open3_or_die(path, flags, 0666);
}

FILE *xfopen(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f)
        kx_perror_msg_and_die("can't open '%s'", path);
    return f;
}

FILE *fopen_or_warn(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f) {
        kx_simple_perror_msg(path);
        // errno is cleared once the failure is reported, so callers must test the returned
        // pointer, not errno.
        errno = 0;
    }
    return f;
}

DIR *xopendir(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        kx_perror_msg_and_die("can't open '%s'", path);
    return d;
}

DIR *warn_opendir(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        kx_perror_msg("can't open '%s'", path);
    return d;
}

void xstat(const char *path, struct stat *buf)
{
    if (stat(path, buf))
        kx_perror_msg_and_die("can't stat '%s'", path);
}

void xchdir(const char *path)
{
    if (chdir(path))
        kx_perror_msg_and_die("chdir(%s)", path);
}

off_t xlseek(int fd, off_t offset, int whence)
{
    off_t r = lseek(fd, offset, whence);
    // Only -1 signals failure; the cast compares at the full width of off_t.
    if (r == (off_t)-1) {
        if (whence == SEEK_SET)
            // off_t is wider than long on a 32-bit system with large files.
            kx_perror_msg_and_die("lseek(%llu)", static_cast<unsigned long long>(offset));
        kx_perror_msg_and_die("lseek");
    }
    return r;
}

void xsetuid(uid_t uid)
{
    if (setuid(uid))
        kx_perror_msg_and_die("setuid");
}

// A process giving up root must call this before xsetuid, because afterwards it may lack the right
// to change its group.
void xsetgid(gid_t gid)
{
    if (setgid(gid))
        kx_perror_msg_and_die("setgid");
}

void dup2_or_die(int from, int to)
{
    if (dup2(from, to) != to)
        kx_perror_msg_and_die("can't duplicate file descriptor");
}

void xmove_fd(int from, int to)
{
    // With equal descriptors dup2 would do nothing and the close below would lose the only copy.
    if (from == to)
        return;
    dup2_or_die(from, to);
    close(from);
}

// F_SETFD replaces the descriptor's flags as a whole. A failure is not reported here, only
// returned as -1.
int close_on_exec_on(int fd)
{
    return fcntl(fd, F_SETFD, FD_CLOEXEC);
}

ssize_t xwrite(int fd, const void *buf, size_t count)
{
    if (!count)
        return 0;
    ssize_t n = full_write(fd, buf, count);
    // A partial write counts as failure, so a return means that all count bytes were written.
    if (n < 0 || static_cast<size_t>(n) != count)
        kx_error_msg_and_die("short write");
    return n;
}

int kx_xioctl(int fd, unsigned long request, void *arg, const char *name)
{
    int r = ioctl(fd, request, arg);
    if (r < 0)
        kx_simple_perror_msg_and_die(name);
    return r;
}

int kx_ioctl_or_warn(int fd, unsigned long request, void *arg, const char *name)
{
    int r = ioctl(fd, request, arg);
    if (r < 0)
        kx_simple_perror_msg(name);
    return r;
}

int ioctl_or_perror_and_die(int fd, unsigned long request, void *arg, const char *fmt, ...)
{
    int r = ioctl(fd, request, arg);
    if (r < 0) {
        // errno is saved first, since the calls that follow may change it before strerror runs.
        int e = errno;
        va_list ap;
        va_start(ap, fmt);
        kx_verror_msg(fmt, ap, strerror(e));
        va_end(ap);
        xfunc_die();
    }
    return r;
}

int xsocket(int family, int type, int protocol)
{
    int fd = socket(family, type, protocol);
    if (fd < 0)
        kx_perror_msg_and_die("socket");
    return fd;
}

void xbind(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (bind(fd, addr, len))
        kx_perror_msg_and_die("bind");
}

ssize_t xsendto(int fd, const void *buf, size_t count, const struct sockaddr *addr, socklen_t len)
{
    ssize_t r = sendto(fd, buf, count, 0, addr, len);
    if (r < 0)
        kx_perror_msg_and_die("sendto");
    return r;
}

void xregcomp(regex_t *re, const char *pattern, int flags)
{
    int r = regcomp(re, pattern, flags);
    if (r) {
        char errbuf[256];
        // regcomp returns its own error code instead of setting errno, so regerror supplies the
        // text, cut to fit errbuf.
        regerror(r, re, errbuf, sizeof(errbuf));
        kx_error_msg_and_die("xregcomp: %s", errbuf);
    }
}

// Returns null when the link cannot be read, and dies only when memory runs out. The caller frees
// the result.
char *xmalloc_readlink(const char *path)
{
    size_t size = 0;
    char *buf = nullptr;
    for (;;) {
        size += 80;
        buf = static_cast<char *>(xrealloc(buf, size));
        ssize_t n = readlink(path, buf, size);
        if (n < 0) {
            free(buf);
            return nullptr;
        }
        // readlink neither terminates the text nor reports truncation, so a full buffer means
        // trying again with 80 bytes more. A target of 100 bytes fills the first 80, then fits in
        // 160.
        if (static_cast<size_t>(n) < size) {
            buf[n] = '\0';
            return buf;
        }
    }
}

char *xmalloc_readlink_or_warn(const char *path)
{
    char *buf = xmalloc_readlink(path);
    if (!buf)
        kx_error_msg("%s: cannot read link (not a symlink?)", path);
    return buf;
}

// Takes over buf, which must be null or from malloc; it may be moved or freed, so the caller must
// use only the returned pointer.
char *xrealloc_getcwd_or_warn(char *buf)
{
    size_t size = 192;
    for (;;) {
        buf = static_cast<char *>(xrealloc(buf, size));
        if (getcwd(buf, size))
            return static_cast<char *>(xrealloc(buf, strlen(buf) + 1));
        // ERANGE means that the path did not fit, and the buffer grows from 192 to 256 and on;
        // other errors end the attempt.
        if (errno != ERANGE) {
            free(buf);
            kx_simple_perror_msg("getcwd");
            return nullptr;
        }
        size += 64;
    }
}

void xprint_and_close_file(FILE *file)
{
    // The copy writes straight to the descriptor, so text still buffered in stdout must go out
    // first to keep the order.
    fflush(stdout);
    if (kx_copyfd_eof(fileno(file), STDOUT_FILENO) < 0)
        xfunc_die();
    fclose(file);
}
