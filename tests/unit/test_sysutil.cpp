// Process-level helpers: device numbers, terminal size on a real pty, poll, children, device opens, stdio set-up; CRC tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <csignal>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

// mkdtemp writes the final name into the template, so that must be a writable array. The returned
// string is a copy that outlives it, and is empty on failure.
std::string temp_dir()
{
    char tmpl[] = "/tmp/kxsysXXXXXX";
    const char *d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    return d ? d : "";
}

// Device numbers are compared because each open of the null device has its own descriptor. A
// closed descriptor makes fstat fail and gives false.
bool is_dev_null(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

}  // namespace

TEST(Sysutil, MakedevLayout)
{
    // The low 8 bits of the minor stay in place and the low 12 of the major follow from bit 8. The
    // rest of the minor starts at bit 20 and the rest of the major at bit 44: minor 0x100 moves
    // from bit 8 to bit 20 and gives 0x100000.
    struct Row {
        unsigned major, minor;
        std::uint64_t want;
    } rows[] = {
        {8, 1, 0x801},
        {0, 0, 0},
        {0xfff, 0xff, 0xfffff},
        {0, 0x100, 0x100000},
        {0x1000, 0, 0x100000000000ull},
        {0, 0x100000, 0x100000000ull},
        {0xfffff123u, 0x12345678u, 0xfffff12345612378ull},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(kx_makedev(r.major, r.minor), r.want) << r.major << "," << r.minor;
        // The host's own encoding must agree; the kernel decodes what we build.
        EXPECT_EQ(kx_makedev(r.major, r.minor), static_cast<std::uint64_t>(makedev(r.major, r.minor)));
    }
}

TEST(Sysutil, TerminalSizeOnAPty)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Sizes of 0, 1 and 30000 are refused while 29999 is accepted, and each dimension is judged
    // alone, so 30000 by 29999 becomes 80 by 29999. A refused size falls back to the environment,
    // whose values pass the same limits, and then to 80 by 24.
    struct Row {
        unsigned short cols, rows;
        const char *columns_env, *lines_env;
        unsigned want_w, want_h;
    } rows[] = {
        {100, 40, nullptr, nullptr, 100, 40},
        {0, 0, "132", "50", 132, 50},   // an unset size defers to the environment
        {90, 30, "132", "50", 90, 30},  // a real size wins over it
        {0, 0, nullptr, nullptr, 80, 24},
        {1, 1, nullptr, nullptr, 80, 24},
        {30000, 29999, nullptr, nullptr, 80, 29999},
        {0, 0, "1", "40000", 80, 24},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.cols) + "x" + std::to_string(r.rows));
        struct winsize ws = {};
        ws.ws_col = r.cols;
        ws.ws_row = r.rows;
        // Both ends of the pty share one window size, so setting it on the master changes what the
        // slave reports.
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
        // Unsetting matters as much as setting, since the test may inherit COLUMNS and LINES from
        // the terminal it was started in.
        r.columns_env ? setenv("COLUMNS", r.columns_env, 1) : unsetenv("COLUMNS");
        r.lines_env ? setenv("LINES", r.lines_env, 1) : unsetenv("LINES");
        unsigned w = 0, h = 0;
        EXPECT_EQ(get_terminal_width_height(slave, &w, &h), 0);
        EXPECT_EQ(w, r.want_w);
        EXPECT_EQ(h, r.want_h);
        unsigned only_h = 0;
        // A caller that wants one dimension may pass null for the other.
        get_terminal_width_height(slave, nullptr, &only_h);
        EXPECT_EQ(only_h, r.want_h);
    }
    // Not a terminal: the ioctl fails, but the caller still gets a usable size.
    setenv("COLUMNS", "70", 1);
    unsetenv("LINES");
    int null_fd = open("/dev/null", O_RDONLY);
    unsigned w = 0, h = 0;
    EXPECT_LT(get_terminal_width_height(null_fd, &w, &h), 0);
    EXPECT_EQ(w, 70u);
    EXPECT_EQ(h, 24u);
    unsetenv("COLUMNS");
    close(null_fd);
    close(slave);
    close(master);
}

TEST(Sysutil, MonotonicClockAdvances)
{
    std::uint64_t a = monotonic_us();
    usleep(20000);
    std::uint64_t b = monotonic_us();
    // Only a lower limit is checked, because a busy machine may sleep longer than asked.
    EXPECT_GE(b - a, 20000u);
}

TEST(Sysutil, SafePoll)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct pollfd fd = {p[0], POLLIN, 0};
    // The pipe is still empty and the timeout is zero, so the call returns at once with nothing
    // ready.
    EXPECT_EQ(safe_poll(&fd, 1, 0), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(safe_poll(&fd, 1, 1000), 1);
    EXPECT_TRUE(fd.revents & POLLIN);
    close(p[0]);
    close(p[1]);
    // Failures other than interruptions are reported and returned.
    applet_name = "app";
    // The lowered limit would affect the whole process, so this runs in a child. poll ignores
    // entries with descriptor -1, which leaves the count of 17 against a limit of 16 as the only
    // error. Exit status 0 also shows that errno survives printing the message.
    EXPECT_EXIT(
        {
            // More entries than descriptors may be open: EINVAL.
            struct rlimit lim;
            getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = 16;
            setrlimit(RLIMIT_NOFILE, &lim);
            std::vector<struct pollfd> many(17, pollfd{-1, POLLIN, 0});
            int rc = safe_poll(many.data(), many.size(), 0);
            _exit(rc < 0 && errno == EINVAL ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^app: poll: Invalid argument\n$");
}

TEST(Sysutil, SpawnAndWait)
{
    // Exit statuses come back unchanged and a death by signal adds 1000 to its number, so SIGKILL
    // gives 1009. No exit status reaches that range, as they end at 255.
    struct Row {
        std::vector<const char *> argv;
        int want;
    } rows[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 7"}, 7},
        {{"sh", "-c", "kill -9 $$"}, 1000 + SIGKILL},
        {{"sh", "-c", "kill -TERM $$"}, 1000 + SIGTERM},
    };
    for (Row &r : rows) {
        // The label must be read before the closing null is appended, since back() would then be a
        // null pointer.
        SCOPED_TRACE(r.argv.back());
        r.argv.push_back(nullptr);
        pid_t pid = spawn(const_cast<char **>(r.argv.data()));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait4pid(pid), r.want);
    }
    const char *missing[] = {"kx-no-such-program", nullptr};
    errno = 0;
    // A program that cannot be started is reported by spawn itself, with errno set in the parent,
    // and not as an exit status to be collected later.
    EXPECT_EQ(spawn(const_cast<char **>(missing)), -1);
    EXPECT_EQ(errno, ENOENT);
    // To waitpid, zero and negative ids stand for process groups or any child; wait4pid answers
    // them with -1.
    EXPECT_EQ(wait4pid(0), -1);
    EXPECT_EQ(wait4pid(-3), -1);
    EXPECT_EQ(wait4pid(getpid()), -1);  // not our child
}

TEST(Sysutil, DeviceOpenRestoresBlockingMode)
{
    std::string dir = temp_dir();
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // A FIFO without a writer would block a plain open for reading.
    int fd = device_open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    close(fd);
    fd = device_open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    close(fd);

    // Writing to a FIFO nobody reads fails (ENXIO) and is not retried forever.
    errno = 0;
    EXPECT_EQ(device_open(fifo.c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(device_open((dir + "/missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);

    // Created files get mode 0600.
    std::string created = dir + "/new";
    // With an empty mask the mode seen below is exactly the one device_open requested.
    umask(0);
    fd = device_open(created.c_str(), O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    struct stat st;
    fstat(fd, &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
    umask(022);
    unlink(created.c_str());
    unlink(fifo.c_str());
    rmdir(dir.c_str());
}

// The checks run in child processes because they close standard descriptors, and each failing step
// has its own exit status. In the first child a pipe on descriptor 1 shows that an open one is
// left alone, and starting in /tmp shows that the working directory is not changed.
TEST(Sysutil, StdioSetUpFillsClosedDescriptors)
{
    // Sanitizing keeps what is open and fills the holes with /dev/null,
    // so the next file opened does not land on 0, 1 or 2.
    EXPECT_EXIT(
        {
            int p[2];
            if (chdir("/tmp") != 0 || pipe(p) != 0 || dup2(p[1], 1) < 0)
                _exit(10);
            close(0);
            close(2);
            kx_sanitize_stdio();
            if (!is_dev_null(0) || !is_dev_null(2) || is_dev_null(1))
                _exit(11);
            int fd = open("/dev/null", O_RDONLY);
            if (fd <= 2)
                _exit(12);
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof cwd) || std::strcmp(cwd, "/") == 0)
                _exit(13);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The probe notes the lowest free descriptor from 3 up and closes it again. Asking again after
    // the call must give the same number, because a leaked descriptor would occupy it. Statuses 20
    // to 22 tell which standard descriptor is not the null device.
    EXPECT_EXIT(
        {
            // The lowest free descriptor above the standard three, before and after.
            int probe = fcntl(1, F_DUPFD, 3);
            close(probe);
            close(0);
            kx_daemonize_or_rexec(KX_DAEMON_CHDIR_ROOT | KX_DAEMON_DEVNULL_STDIO);
            for (int fd = 0; fd <= 2; fd++)
                if (!is_dev_null(fd))
                    _exit(20 + fd);
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof cwd) || std::strcmp(cwd, "/") != 0)
                _exit(30);
            if (fcntl(1, F_DUPFD, 3) != probe)
                _exit(31);  // nothing leaked above the standard three
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Crc32, BothBitOrders)
{
    const char *check = "123456789";
    // With a null table the function allocates one, freed at the end; a table passed in is filled
    // and returned.
    std::uint32_t *le = crc32_filltable(nullptr, 0);
    std::uint32_t *be = crc32_filltable(nullptr, 1);
    std::uint32_t crc_le = 0xffffffffu, crc_be = 0xffffffffu;
    for (const char *p = check; *p; p++) {
        unsigned char b = static_cast<unsigned char>(*p);
        // The first table works from the low bit, so the index is the low byte and the value
        // shifts right. The second works from the high bit, with the top byte as index and a left
        // shift.
        crc_le = le[(crc_le ^ b) & 0xff] ^ (crc_le >> 8);
        crc_be = (crc_be << 8) ^ be[(crc_be >> 24) ^ b];
    }
    EXPECT_EQ(~crc_le, 0xCBF43926u);
    EXPECT_EQ(~crc_be, 0xFC891918u);
    std::uint32_t own[256];
    EXPECT_EQ(crc32_filltable(own, 1), own);
    // The single bit of index 1 leaves the register at the eighth shift, so this entry is the
    // polynomial itself.
    EXPECT_EQ(own[1], 0x04C11DB7u);
    std::free(le);
    std::free(be);
}
