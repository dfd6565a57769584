// The common message format, fatal exits and the whole-file reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <string>
#include <utility>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "lib/libkx.h"
#include "tests/unit/message_fixture.h"
#include "tests/unit/testutil.h"

namespace {

// Checks the message functions, the calls that exit on failure, and the read, write and copy
// helpers. Behaviour is steered through globals (errno, logmode, msg_eol, xfunc_error_retval),
// which the tests set right before the call under test. Output is gathered in three ways:
// capture_fds for calls that return, EXPECT_EXIT for calls that end the process, and run_with_log,
// which forks a child with its own log socket and brings its output back through pipes.
struct Messages : MessageTest {};

}  // namespace

TEST_F(Messages, Formats)
{
    // The lambdas capture nothing, so they convert to plain function pointers. Each sets errno
    // itself, just before the call, because the capturing code that runs in between could change
    // it.
    struct Row {
        const char *what;
        void (*fn)();
        const char *want;
    } rows[] = {
        {"perror without errno adds no colon", [] { errno = 0; kx_perror_msg("%s", "x"); }, "app: x\n"},
        {"perror with errno", [] { errno = ENOENT; kx_perror_msg("open %s", "f"); },
         "app: open f: No such file or directory\n"},
        {"plain message", [] { errno = EIO; kx_error_msg("n=%d", 5); }, "app: n=5\n"},
        {"simple perror", [] { errno = EACCES; kx_simple_perror_msg("/p"); }, "app: /p: Permission denied\n"},
        {"silenced", [] { logmode = 0; kx_error_msg("x"); }, ""},
        {"line end", [] { msg_eol = "\r\n"; kx_error_msg("x"); }, "app: x\r\n"},
    };
    for (const Row &r : rows) {
        // The rows leave globals changed: "silenced" sets logmode to 0, yet the row after it
        // expects output. Running the fixture's setup again before each row keeps them
        // independent.
        SetUp();
        EXPECT_EQ(capture_fds({2}, r.fn), r.want) << r.what;
    }
}

TEST_F(Messages, FatalPathsExitWithTheRetval)
{
    // The statements run in a child, so errno and xfunc_error_retval set here do not reach later
    // checks. Patterns with ^ and $ pin the whole output; the others match only a part of it.
    EXPECT_EXIT({ errno = ENOENT; kx_perror_nomsg_and_die(); }, ::testing::ExitedWithCode(1),
                "^app: No such file or directory\n$");
    EXPECT_EXIT({ xfunc_error_retval = 242; kx_error_msg_and_die("gone"); },
                ::testing::ExitedWithCode(242), "^app: gone\n$");
    EXPECT_EXIT(xopen("/nonexistent/x", O_RDONLY), ::testing::ExitedWithCode(1),
                "app: can't open '/nonexistent/x': No such file or directory");
    // Descriptor -1 makes the seek fail. The offset appears in the message for SEEK_SET only, as
    // the next check with SEEK_CUR shows.
    EXPECT_EXIT(xlseek(-1, 5, SEEK_SET), ::testing::ExitedWithCode(1), "app: lseek\\(5\\): Bad file");
    EXPECT_EXIT(xlseek(-1, 5, SEEK_CUR), ::testing::ExitedWithCode(1), "app: lseek: Bad file");
    EXPECT_EXIT(xchdir("/nonexistent"), ::testing::ExitedWithCode(1), "app: chdir\\(/nonexistent\\): ");
}

TEST_F(Messages, WriteAndReadLoops)
{
    // A zero count succeeds even on an invalid descriptor.
    EXPECT_EQ(xwrite(-1, "", 0), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(full_write(p[1], "hello", 5), 5);
    // full_read asks for 16 bytes but only 5 are there. Closing the write end gives it an end of
    // file; otherwise it would block waiting for the other 11.
    close(p[1]);
    char buf[16];
    EXPECT_EQ(full_read(p[0], buf, sizeof buf), 5);
    close(p[0]);
    EXPECT_LT(kx_copyfd_eof(-1, 1), 0);
}

TEST_F(Messages, WholeFileReads)
{
    // mkstemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/kxreadXXXXXX";
    int fd = mkstemp(path);
    std::string data(3000, 'a');
    ASSERT_EQ(write(fd, data.data(), data.size()), 3000);
    close(fd);

    size_t n = 0;
    // With a null size pointer there is no limit from the caller, and all 3000 bytes come back.
    char *s = xmalloc_open_read_close(path, nullptr);
    EXPECT_EQ(strlen(s), 3000u);
    free(s);

    // The size is read as a limit and written back as the count. The strlen check also shows that
    // the cut-off text is terminated at 100.
    n = 100;
    s = xmalloc_open_read_close(path, &n);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(strlen(s), 100u);
    free(s);
    unlink(path);

    // A /proc file reports size 0 and is still read, up to 1023 bytes.
    n = 1 << 20;
    // The limit passed in is 1048576, far above 1023, so the bound checked below is the reader's
    // own and not the caller's.
    s = xmalloc_open_read_close("/proc/self/status", &n);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 1023u);
    free(s);
}

TEST_F(Messages, ReadlinkAndGetcwdGrowTheirBuffers)
{
    // A symbolic link may name a target that does not exist, so any 300 characters will do.
    std::string target(300, 'x');
    char dir[] = "/tmp/kxlinkXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string link = std::string(dir) + "/l";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    char *got = xmalloc_readlink(link.c_str());
    ASSERT_TRUE(got);
    EXPECT_EQ(got, target);
    free(got);
    // A directory is not a link, so readlink fails and the result is null.
    EXPECT_EQ(xmalloc_readlink(dir), nullptr);
    unlink(link.c_str());
    rmdir(dir);

    char *cwd = xrealloc_getcwd_or_warn(nullptr);
    ASSERT_TRUE(cwd);
    char here[4096];
    EXPECT_STREQ(cwd, getcwd(here, sizeof here));
    free(cwd);
}

namespace {

struct LogRun {
    std::string err, out, log;  // standard error, standard output, the datagram
};

// Runs fn in a child whose /dev/log is a socket of the test's own (in a
// private mount namespace, so the host's log is never touched) and collects
// standard error, standard output and what reached the log.
bool run_with_log(void (*fn)(), LogRun *r)
{
    int err[2], out[2], log[2];
    if (pipe(err) || pipe(out) || pipe(log))
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        // The namespace is entered after the fork, so only the child sees the replaced /dev/log.
        // Exit codes 2, 3 and 4 tell the setup and forwarding failures apart, and _exit keeps the
        // child from running the test program's exit handlers.
        if (!private_mount_namespace())
            _exit(2);
        int s = listen_on_private_dev_log(2);
        if (s < 0)
            _exit(3);
        dup2(err[1], 2);
        dup2(out[1], 1);
        fn();
        // _exit does not flush stdio, so text still buffered for standard output would be lost
        // without this.
        fflush(stdout);
        char buf[512];
        // Rows that log nothing leave the socket empty, and a blocking receive would then hang.
        // One datagram of at most 512 bytes is collected.
        ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && write(log[1], buf, n) != n)
            _exit(4);
        _exit(0);
    }
    // The parent's copies of the write ends must go, or reading the pipes would never reach end of
    // file.
    close(err[1]);
    close(out[1]);
    close(log[1]);
    int status = -1;
    // The pipes are read only after the child has ended, so what fn prints has to fit in the pipe
    // buffers.
    waitpid(pid, &status, 0);
    for (auto [fd, dst] : {std::pair{err[0], &r->err}, {out[0], &r->out}, {log[0], &r->log}}) {
        dst->append(read_fd(fd));
        close(fd);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The log gets the message without the applet name (the log adds its own
// tag), with its line end; standard error only when logmode asks for it.
TEST_F(Messages, SystemLogGetsTheTextWithoutTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    struct Row {
        const char *what;
        void (*fn)();
        const char *err, *out;
        // Only the two ends are compared, since the log puts its own text between them. The number
        // in angle brackets is facility times 8 plus severity: user (1) with error (3) gives 11,
        // and with info (6) gives 14.
        const char *log_start, *log_end;  // null: nothing may reach the log
    } rows[] = {
        {"errors to the log only", [] { logmode = LOGMODE_SYSLOG; errno = ENOENT; kx_perror_msg("open %s", "f"); },
         "", "", "<11>", ": open f: No such file or directory\n"},
        {"errors to both", [] { logmode = LOGMODE_BOTH; errno = 0; kx_error_msg("n=%d", 5); }, "app: n=5\n", "",
         "<11>", ": n=5\n"},
        {"errors to standard error only", [] { errno = 0; kx_error_msg("x"); }, "app: x\n", "", nullptr, nullptr},
        {"information has no prefix anywhere", [] { logmode = LOGMODE_BOTH; kx_info_msg("up %d", 3); }, "",
         "up 3\n", "<14>", "up 3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LogRun got;
        ASSERT_TRUE(run_with_log(r.fn, &got));
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.out, r.out);
        if (!r.log_start) {
            EXPECT_EQ(got.log, "");
            continue;
        }
        EXPECT_EQ(got.log.compare(0, strlen(r.log_start), r.log_start), 0) << got.log;
        EXPECT_GE(got.log.size(), strlen(r.log_end));
        // EXPECT_GE does not stop the test, so a log shorter than the expected end still gets
        // here. The min then makes the start 0 instead of letting the unsigned subtraction wrap
        // and substr throw.
        EXPECT_EQ(got.log.substr(got.log.size() - std::min(got.log.size(), strlen(r.log_end))), r.log_end);
        EXPECT_EQ(got.log.find("app:"), std::string::npos) << got.log;
    }
}

// A failed copy names the side that failed, once, and returns -1; a
// negative destination only counts.
TEST_F(Messages, CopyReportsWhichSideFailed)
{
    // Writing to /dev/full fails with "No space left on device" and reading a directory fails with
    // "Is a directory", so each side of the copy can be made to fail on its own.
    int full = open("/dev/full", O_WRONLY);
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dir, 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abc", 3), 3);
    close(p[1]);
    off_t r = 0;
    EXPECT_EQ(capture_fds({2}, [&] { r = kx_copyfd_eof(p[0], full); }), "app: write error: No space left on device\n");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(capture_fds({2}, [&] { r = kx_copyfd_eof(dir, 1); }), "app: read error: Is a directory\n");
    EXPECT_EQ(r, -1);
    close(p[0]);

    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "hello", 5), 5);
    close(p[1]);
    EXPECT_EQ(kx_copyfd_eof(p[0], -1), 5);
    close(p[0]);
    close(full);
    close(dir);
}
