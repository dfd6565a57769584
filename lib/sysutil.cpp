// Process-level helpers: terminal size, time, poll, child processes, device opens, daemon set-up.
#include "lib/sysutil.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "lib/messages.h"
#include "lib/xfuncs.h"

namespace {

unsigned sane_size(unsigned value, const char *env_name, unsigned fallback)
{
    if (value == 0) {
        const char *env = std::getenv(env_name);
        if (env) {
            char *end;
            errno = 0;
            unsigned long v = std::strtoul(env, &end, 10);
            if (errno == 0 && end != env && v <= 30000)
                value = static_cast<unsigned>(v);
        }
    }
    if (value < 2 || value > 29999)
        value = fallback;
    return value;
}

}  // namespace

int get_terminal_width_height(int fd, unsigned *width, unsigned *height)
{
    struct winsize ws = {};
    int rc = ioctl(fd, TIOCGWINSZ, &ws);
    if (rc < 0) {
        // No terminal: the environment and the defaults still give a usable size.
        ws.ws_col = 0;
        ws.ws_row = 0;
    }
    if (width)
        *width = sane_size(ws.ws_col, "COLUMNS", 80);
    if (height)
        *height = sane_size(ws.ws_row, "LINES", 24);
    return rc;
}

std::uint64_t monotonic_us()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        kx_perror_msg_and_die("clock_gettime");
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

int safe_poll(struct pollfd *fds, nfds_t count, int timeout)
{
    for (;;) {
        int n = poll(fds, count, timeout);
        if (n >= 0)
            return n;
        if (errno != EINTR && errno != ENOMEM) {
            kx_perror_msg("poll");
            return n;
        }
        // Time passed while we were interrupted; without this a stream of
        // signals could keep us waiting forever.
        if (timeout > 0)
            timeout--;
    }
}

pid_t spawn(char **argv)
{
    // The child reports a failed exec as its errno through a pipe that a
    // successful exec closes. Memory shared by vfork is no channel: a
    // system may implement vfork as fork, and then the parent never sees it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0)
        return -1;
    pid_t pid = vfork();
    if (pid < 0) {
        int saved = errno;
        close(report[0]);
        close(report[1]);
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        execvp(argv[0], argv);
        int err = errno;
        // Nothing to do if this fails: the parent then sees a plain exit 111.
        if (write(report[1], &err, sizeof(err)) < 0)
            _exit(111);
        _exit(111);
    }
    close(report[1]);
    int failed = 0;
    ssize_t n;
    while ((n = read(report[0], &failed, sizeof(failed))) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(failed)) && failed != 0) {
        // Reap the child that could not run, so it does not linger as a zombie.
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = failed;
        return -1;
    }
    return pid;
}

int wait4pid(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status;
    pid_t rc;
    while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (rc < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) + 1000;
    return 0;
}

int device_open(const char *path, int flags)
{
    int fd = -1;
    for (int tries = 0; tries < 5; tries++) {
        fd = open(path, flags | O_NONBLOCK, 0600);
        if (fd >= 0)
            break;
    }
    if (fd >= 0 && !(flags & O_NONBLOCK)) {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
    }
    return fd;
}

void kx_daemonize_or_rexec(int flags)
{
    if (flags & KX_DAEMON_CHDIR_ROOT)
        xchdir("/");
    if (flags & (KX_DAEMON_DEVNULL_STDIO | KX_DAEMON_ONLY_SANITIZE)) {
        // Closed standard descriptors would be reused by the next open file or
        // socket, and a stray message would then land in it: /dev/null instead.
        int fd = open(kx_dev_null, O_RDWR);
        if (fd < 0)
            kx_perror_msg_and_die("can't open '%s'", kx_dev_null);
        // An fd that came out at 0..2 already fills a hole; keep opening until
        // all three are taken, then replace them (or only the holes).
        while (fd <= 2) {
            fd = open(kx_dev_null, O_RDWR);
            if (fd < 0)
                kx_perror_msg_and_die("can't open '%s'", kx_dev_null);
        }
        if (flags & KX_DAEMON_DEVNULL_STDIO) {
            for (int i = 0; i <= 2; i++)
                dup2_or_die(fd, i);
        }
        close(fd);
    }
}

void kx_sanitize_stdio()
{
    kx_daemonize_or_rexec(KX_DAEMON_ONLY_SANITIZE);
}

std::uint64_t kx_makedev(unsigned major, unsigned minor)
{
    std::uint64_t maj = major, min = minor;
    return (min & 0xffu) | ((maj & 0xfffu) << 8) | ((min & ~0xffull) << 12) | ((maj & ~0xfffull) << 32);
}
