// Read and write loops that retry on signals and move whole counts.
#include "lib/io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "lib/messages.h"
#include "lib/xfuncs.h"

// Moves data through descriptors in layers: the lowest loops repeat a call that a signal
// interrupted, the next ones repeat until the whole count has moved, and the top ones deal with
// whole files. A short count from the reading helpers is ordinary at end of file. A failed read or
// write comes back as a negative result, except in xmalloc_open_read_close, which ends the
// process.
ssize_t safe_read(int fd, void *buf, size_t count)
{
    ssize_t n;
    do
        n = read(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t safe_write(int fd, const void *buf, size_t count)
{
    ssize_t n;
    do
        n = write(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t full_read(int fd, void *buf, size_t count)
{
    size_t total = 0;
    char *p = static_cast<char *>(buf);
    while (count) {
        ssize_t n = safe_read(fd, p, count);
        // An error after some bytes have arrived returns the negative result, not the partial
        // total.
        if (n < 0)
            return n;
        if (n == 0)
            break;
        total += n;
        p += n;
        count -= n;
    }
    return total;
}

ssize_t full_write(int fd, const void *buf, size_t count)
{
    size_t total = 0;
    const char *p = static_cast<const char *>(buf);
    while (count) {
        // The kernel may take less than was offered: if it takes 4 of 10 bytes, the next round
        // offers the remaining 6.
        ssize_t n = safe_write(fd, p, count);
        if (n < 0)
            return n;
        total += n;
        p += n;
        count -= n;
    }
    return total;
}

ssize_t read_and_close(int fd, void *buf, size_t count)
{
    ssize_t n = full_read(fd, buf, count);
    // close can change errno, so the value left by the read is put back for the caller's message.
    int e = errno;
    close(fd);
    errno = e;
    return n;
}

ssize_t open_read_close(const char *path, void *buf, size_t count)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return fd;
    return read_and_close(fd, buf, count);
}

char *xmalloc_open_read_close(const char *path, size_t *size_ptr)
{
    size_t limit = size_ptr ? *size_ptr : 2147483647u;
    int fd = xopen(path, O_RDONLY);
    // Some /proc files refuse a seek to their end: take them as size 0.
    off_t len = lseek(fd, 0, SEEK_END);
    if (len < 0)
        len = 0;
    else
        xlseek(fd, 0, SEEK_SET);
    // A /proc file reports 0; read at least up to the next 1 KiB boundary.
    unsigned long long want = static_cast<unsigned long long>(len) | 1023u;
    // A length of 0 asks for 1023 bytes and 5000 asks for 5119, unless the caller's limit is
    // smaller. The allocation below adds one byte for the NUL.
    size_t size = want > limit ? limit : static_cast<size_t>(want);
    char *buf = static_cast<char *>(xmalloc(size + 1));
    ssize_t n = read_and_close(fd, buf, size);
    if (n < 0)
        kx_perror_msg_and_die("'%s'", path);
    buf = static_cast<char *>(xrealloc(buf, n + 1));
    buf[n] = '\0';
    if (size_ptr)
        *size_ptr = n;
    return buf;
}

off_t kx_copyfd_eof(int from, int to)
{
    if (from < 0)
        return -1;
    char buf[4096];
    off_t total = 0;
    for (;;) {
        ssize_t n = safe_read(from, buf, sizeof(buf));
        if (n == 0)
            return total;
        if (n < 0) {
            kx_perror_msg("%s", kx_msg_read_error);
            return -1;
        }
        // A negative target skips the write, yet the bytes still count towards the total.
        if (to >= 0 && full_write(to, buf, n) != n) {
            kx_perror_msg("%s", kx_msg_write_error);
            return -1;
        }
        total += n;
    }
}
