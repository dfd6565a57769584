// Checked wrappers: x... succeeds or ends the process, ..._or_warn reports and returns.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <regex.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "lib/messages.h"

// Declares the checked wrappers for allocation, files, descriptors, ioctls, sockets and regular
// expressions, whose names tell how a failure is handled. Some names need care: xstrdup returns
// null for a null string, xmalloc_readlink returns null for a link it cannot read, and
// close_on_exec_on merely passes on the result of fcntl. The functions returning char pointers
// give the caller a buffer to free.
void *xmalloc(size_t size);
void *xzalloc(size_t size);
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *s);
char *xstrndup(const char *s, size_t n);
// KX_PRINTF names the positions of the format and of its first argument, counted from 1.
char *xasprintf(const char *fmt, ...) KX_PRINTF(1, 2);
void *malloc_or_warn(size_t size);

int xopen(const char *path, int flags);
int open3_or_die(const char *path, int flags, mode_t mode);
int open_or_warn(const char *path, int flags);
int open3_or_warn(const char *path, int flags, mode_t mode);
FILE *xfopen(const char *path, const char *mode);
FILE *fopen_or_warn(const char *path, const char *mode);
DIR *xopendir(const char *path);
DIR *warn_opendir(const char *path);
void xstat(const char *path, struct stat *buf);
void xchdir(const char *path);
off_t xlseek(int fd, off_t offset, int whence);
void xsetuid(uid_t uid);
void xsetgid(gid_t gid);
void dup2_or_die(int from, int to);
void xmove_fd(int from, int to);
int close_on_exec_on(int fd);
ssize_t xwrite(int fd, const void *buf, size_t count);

int kx_xioctl(int fd, unsigned long request, void *arg, const char *name);
int kx_ioctl_or_warn(int fd, unsigned long request, void *arg, const char *name);
int ioctl_or_perror_and_die(int fd, unsigned long request, void *arg, const char *fmt, ...)
    KX_PRINTF(4, 5);

int xsocket(int family, int type, int protocol);
void xbind(int fd, const struct sockaddr *addr, socklen_t len);
ssize_t xsendto(int fd, const void *buf, size_t count, const struct sockaddr *addr, socklen_t len);
void xregcomp(regex_t *re, const char *pattern, int flags);

char *xmalloc_readlink(const char *path);
char *xmalloc_readlink_or_warn(const char *path);
// The argument is reallocated, so the old pointer is invalid after the call.
char *xrealloc_getcwd_or_warn(char *buf);
void xprint_and_close_file(FILE *file);
