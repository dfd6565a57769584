// Read and write loops that retry on signals and move whole counts.
#pragma once

#include <sys/types.h>
#include <cstddef>

ssize_t safe_read(int fd, void *buf, size_t count);
ssize_t safe_write(int fd, const void *buf, size_t count);
ssize_t full_read(int fd, void *buf, size_t count);
ssize_t full_write(int fd, const void *buf, size_t count);
ssize_t read_and_close(int fd, void *buf, size_t count);
ssize_t open_read_close(const char *path, void *buf, size_t count);
// Whole file into a new NUL-terminated buffer; *size_ptr is the limit in and the count out.
char *xmalloc_open_read_close(const char *path, size_t *size_ptr);
// Copies until end of file; a negative `to` only counts. Returns the total or -1.
off_t kx_copyfd_eof(int from, int to);
