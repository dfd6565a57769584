// The process table scanner against real child processes: stat fields, command lines, name lookup, caches.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

// A child that ends when the test ends, whatever happens; with its process
// group, when it leads one, so that no grandchild outlives the test.
struct child {
    pid_t pid = -1;
    ~child()
    {
        if (pid > 0) {
            if (getpgid(pid) == pid)
                kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Waits until the child `pid` has stopped itself.
::testing::AssertionResult has_stopped(pid_t pid)
{
    int st;
    pid_t r = waitpid(pid, &st, WUNTRACED);
    if (r != pid)
        return ::testing::AssertionFailure() << "waitpid: " << (r < 0 ? std::strerror(errno) : "other child");
    if (!WIFSTOPPED(st))
        return ::testing::AssertionFailure() << "ended, not stopped: status " << st;
    return ::testing::AssertionSuccess();
}

// Scans the whole table and copies out the entry of `pid`.
bool scan_for(pid_t pid, int flags, process_entry *out, std::string *argv0 = nullptr)
{
    bool found = false;
    process_entry *sp = nullptr;
    while ((sp = procps_scan(sp, flags)) != nullptr) {
        if (sp->pid == static_cast<unsigned>(pid)) {
            *out = *sp;
            if (argv0)
                *argv0 = sp->argv0 ? sp->argv0 : "(null)";
            found = true;
        }
    }
    return found;
}

// Field `n` (1-based, as the kernel documents them) of a stat line, split simply.
// Wide enough for a size above 2 GiB even where long has 32 bits.
long long stat_field(pid_t pid, int n)
{
    char path[64], buf[1024];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    ssize_t len = open_read_close(path, buf, sizeof(buf) - 1);
    if (len <= 0)
        return -1;
    buf[len] = '\0';
    char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    std::vector<std::string> fields = {"pid", "comm"};
    for (char *tok = std::strtok(p + 1, " \n"); tok; tok = std::strtok(nullptr, " \n"))
        fields.push_back(tok);
    return n <= static_cast<int>(fields.size()) ? std::strtoll(fields[n - 1].c_str(), nullptr, 10) : -1;
}

bool contains(const pid_t *pids, pid_t pid)
{
    for (; *pids; pids++)
        if (*pids == pid)
            return true;
    return false;
}

int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

// A stopped child in a session of its own, niced, whose command name holds
// blanks and parentheses.
TEST(ProcpsScan, StatFieldsOfAStoppedChild)
{
    child c;
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
        setsid();
        errno = 0;
        if (nice(5) == -1 && errno)
            _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    ASSERT_TRUE(has_stopped(c.pid));

    process_entry e;
    std::string argv0;
    ASSERT_TRUE(scan_for(c.pid, PSSCAN_STAT | PSSCAN_UIDGID | PSSCAN_ARGV0, &e, &argv0));
    EXPECT_STREQ(e.comm, "a) b (c");
    EXPECT_EQ(e.state[0], 'T');
    EXPECT_EQ(e.state[1], ' ');
    EXPECT_EQ(e.state[2], 'N');
    EXPECT_EQ(e.ppid, static_cast<unsigned>(getpid()));
    EXPECT_EQ(e.pgid, static_cast<unsigned>(c.pid));
    EXPECT_EQ(e.sid, static_cast<unsigned>(c.pid));
    EXPECT_EQ(e.tty_major, 0);
    EXPECT_EQ(e.uid, static_cast<unsigned>(geteuid()));
    // The sizes come from the far end of the stat line: a miscounted field shows here.
    EXPECT_EQ(static_cast<long long>(e.vsz), stat_field(c.pid, 23) / 1024);
    EXPECT_EQ(static_cast<long long>(e.rss), stat_field(c.pid, 24) * (sysconf(_SC_PAGESIZE) / 1024));
    EXPECT_GT(e.vsz, 0ul);
    // The forked child still has the test program's command line (under a
    // user-mode emulator the kernel shows the emulator's own instead).
    if (std::getenv("KX_EMULATOR"))
        return;
    char self[1024];
    ASSERT_GT(open_read_close("/proc/self/cmdline", self, sizeof(self) - 1), 0);
    EXPECT_EQ(argv0, std::string(self));
}

// The terminal number and the two CPU times sit between fields the test
// above checks: a child on a pty of its own that has used some CPU shows
// whether they are decoded from the right places.
TEST(ProcpsScan, TerminalAndTimesOfABusyChild)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    struct stat tty;
    ASSERT_EQ(stat(slave.c_str(), &tty), 0);

    child c;
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        setsid();
        // The first terminal a session leader opens becomes its own.
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
            _exit(1);
        // Spend user time, then system time (bounded: 2 s of wall clock).
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        volatile unsigned long spin = 0;
        do {
            for (int i = 0; i < 1000000; i++)
                spin = spin + 1;
            for (int i = 0; i < 2000; i++)
                getppid();
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec - start.tv_sec < 2 && (now.tv_sec - start.tv_sec) * 1000 +
                                                         (now.tv_nsec - start.tv_nsec) / 1000000 < 300);
        raise(SIGSTOP);
        _exit(0);
    }
    ASSERT_TRUE(has_stopped(c.pid));

    process_entry e;
    ASSERT_TRUE(scan_for(c.pid, PSSCAN_STAT, &e));
    EXPECT_EQ(e.tty_major, static_cast<int>(major(tty.st_rdev)));
    EXPECT_EQ(e.tty_minor, static_cast<int>(minor(tty.st_rdev)));
    EXPECT_EQ(static_cast<long long>(e.utime), stat_field(c.pid, 14));
    EXPECT_EQ(static_cast<long long>(e.stime), stat_field(c.pid, 15));
    EXPECT_GT(e.utime + e.stime, 0ul);
    close(master);
}

TEST(ProcpsScan, PidOnlyLeavesTheRestEmpty)
{
    process_entry e;
    ASSERT_TRUE(scan_for(getpid(), PSSCAN_PID, &e));
    EXPECT_EQ(e.comm[0], '\0');
    EXPECT_EQ(e.ppid, 0u);
    EXPECT_EQ(e.argv0, nullptr);
}

// A zombie has no memory and no command line, and is no kernel thread.
TEST(ProcpsScan, ZombieHasBracketedCommandAndNoW)
{
    child c;
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        prctl(PR_SET_NAME, "kxzombie", 0, 0, 0);
        _exit(0);
    }
    siginfo_t si;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(c.pid), &si, WEXITED | WNOWAIT), 0);

    process_entry e;
    std::string argv0;
    ASSERT_TRUE(scan_for(c.pid, PSSCAN_STAT | PSSCAN_ARGV0, &e, &argv0));
    EXPECT_STREQ(e.state, "Z  ");
    EXPECT_EQ(e.vsz, 0ul);
    EXPECT_EQ(argv0, "(null)");

    char buf[33];
    read_cmdline(buf, 32, static_cast<unsigned>(c.pid), e.comm);
    EXPECT_STREQ(buf, "[kxzombie]");
    read_cmdline(buf, 5, static_cast<unsigned>(c.pid), e.comm);
    EXPECT_STREQ(buf, "[kxzo");
}

TEST(ProcpsScan, KernelThreadIsMarkedW)
{
    // kthreadd is 2 where the kernel's threads are visible at all.
    process_entry e;
    if (!scan_for(2, PSSCAN_STAT, &e) || e.ppid != 0 || std::strcmp(e.comm, "kthreadd") != 0)
        GTEST_SKIP() << "no kernel threads visible in this pid namespace";
    EXPECT_EQ(e.vsz, 0ul);
    EXPECT_EQ(e.state[1], 'W');
    char buf[65];
    read_cmdline(buf, 64, 2, e.comm);
    EXPECT_STREQ(buf, "[kthreadd]");
}

TEST(ProcpsScan, CommandLineSeparatorsBecomeBlanks)
{
    child c;
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
        // The trailing command keeps the shell from replacing itself.
        setpgid(0, 0);
        execl("/bin/sh", "/bin/sh", "-c", "sleep 30; :", "x\ty", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Wait (bounded) until the exec has happened.
    char buf[65];
    for (int i = 0; i < 200; i++) {
        read_cmdline(buf, 64, static_cast<unsigned>(c.pid), "?");
        if (std::strncmp(buf, "/bin/sh", 7) == 0)
            break;
        usleep(10000);
    }
    EXPECT_STREQ(buf, "/bin/sh -c sleep 30; : x y ");
    read_cmdline(buf, 9, static_cast<unsigned>(c.pid), "?");
    EXPECT_STREQ(buf, "/bin/sh -");
}

// The kernel keeps 15 characters of the name; argv[0] tells the full name.
TEST(FindPidByName, ByCommandNameAndByArgv0)
{
    char dir[] = "/tmp/kxprocpsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string prog = std::string(dir) + "/longname-daemon-x";
    ASSERT_EQ(symlink("/bin/sleep", prog.c_str()), 0);

    child longname;
    longname.pid = fork();
    ASSERT_GE(longname.pid, 0);
    if (longname.pid == 0) {
        execl(prog.c_str(), prog.c_str(), "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    child renamed;
    renamed.pid = fork();
    ASSERT_GE(renamed.pid, 0);
    if (renamed.pid == 0) {
        prctl(PR_SET_NAME, "kxrenamed", 0, 0, 0);
        pause();
        _exit(0);
    }
    // Bounded wait until both children carry their names.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; i++) {
        process_entry e1, e2;
        ready = scan_for(longname.pid, PSSCAN_COMM, &e1) && std::strcmp(e1.comm, "longname-daemon") == 0
                && scan_for(renamed.pid, PSSCAN_COMM, &e2) && std::strcmp(e2.comm, "kxrenamed") == 0;
        if (!ready)
            usleep(10000);
    }
    ASSERT_TRUE(ready);

    pid_t *p = find_pid_by_name("longname-daemon-x");
    EXPECT_TRUE(contains(p, longname.pid));
    free(p);
    // A 15-character command name may be a cut one: it alone never matches.
    p = find_pid_by_name("longname-daemon");
    EXPECT_FALSE(contains(p, longname.pid));
    free(p);
    p = find_pid_by_name("kxrenamed");
    EXPECT_TRUE(contains(p, renamed.pid));
    EXPECT_FALSE(contains(p, longname.pid));
    free(p);
    // The caller is found like any other process. Under a user-mode
    // emulator, PR_GET_NAME tells the emulator's name while the emulator
    // shows the program's name in the caller's own stat: no match to expect.
    if (!std::getenv("KX_EMULATOR")) {
        char self[16] = {};
        ASSERT_EQ(prctl(PR_GET_NAME, self, 0, 0, 0), 0);
        p = find_pid_by_name(self);
        EXPECT_TRUE(contains(p, getpid()));
        free(p);
    }
    p = find_pid_by_name("kx-no-such-process-name");
    EXPECT_EQ(p[0], 0);
    free(p);

    unlink(prog.c_str());
    rmdir(dir);
}

TEST(ProcpsScan, FullScanReleasesTheDirectoryEarlyStopKeepsIt)
{
    int before = open_fds();
    process_entry *sp = nullptr;
    int n = 0;
    while ((sp = procps_scan(sp, PSSCAN_PID)) != nullptr)
        n++;
    EXPECT_GT(n, 0);
    EXPECT_EQ(open_fds(), before);

    sp = procps_scan(nullptr, PSSCAN_PID);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(open_fds(), before + 1);
    while ((sp = procps_scan(sp, PSSCAN_PID)) != nullptr) {
    }
    EXPECT_EQ(open_fds(), before);
}

TEST(UsernameCache, NamesStayValidWhileTheCacheGrows)
{
    const char *root = get_cached_username(0);
    EXPECT_STREQ(root, "root");
    // Ids without a user give their number; the first name must survive the growth.
    for (unsigned id = 3999000; id < 3999200; id++)
        EXPECT_STREQ(get_cached_username(id), std::to_string(id).c_str());
    EXPECT_STREQ(root, "root");
    EXPECT_EQ(get_cached_username(0), root);
    EXPECT_STREQ(get_cached_groupname(0), "root");
    clear_username_cache();
    EXPECT_STREQ(get_cached_username(0), "root");
    clear_username_cache();
}

}  // namespace
