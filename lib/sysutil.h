// Process-level helpers: terminal size, time, poll, child processes, device opens, daemon set-up, device numbers.
#pragma once

#include <cstdint>
#include <poll.h>
#include <sys/types.h>

// Window size of the terminal on fd; 0 falls back to COLUMNS/LINES, out of
// 2..29999 becomes 80x24. Either pointer may be null. Returns the ioctl result.
int get_terminal_width_height(int fd, unsigned *width, unsigned *height);

// Microseconds of a monotonic clock (setting the date does not move it).
std::uint64_t monotonic_us();

// poll, retried on EINTR/ENOMEM with the timeout lowered by one each time;
// other failures report "poll" and return the failure.
int safe_poll(struct pollfd *fds, nfds_t count, int timeout);

// Starts argv[0] (PATH search) as a child; its pid, or -1 with the exec's errno.
pid_t spawn(char **argv);
// Waits for pid: its exit status, 1000 + signal when killed, -1 on failure.
int wait4pid(pid_t pid);

// Opens with O_NONBLOCK (mode 0600), up to 5 tries; non-blocking mode is
// switched off again unless asked for. The descriptor or the last failure.
int device_open(const char *path, int flags);

enum {
    KX_DAEMON_CHDIR_ROOT = 1,     // chdir("/")
    KX_DAEMON_DEVNULL_STDIO = 2,  // /dev/null on descriptors 0..2
    KX_DAEMON_ONLY_SANITIZE = 8,  // only make sure 0..2 are open
};
// Prepares the current process to run detached (no new process is created).
void kx_daemonize_or_rexec(int flags);
// Makes sure descriptors 0..2 are open, so later files never land on them.
void kx_sanitize_stdio();

// The 64-bit Linux device number of (major, minor).
std::uint64_t kx_makedev(unsigned major, unsigned minor);
