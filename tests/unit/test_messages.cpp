// The common message format, fatal exits and the whole-file reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

// Runs fn with standard error captured and returns what it wrote.
template <class F> std::string capture_stderr(F fn)
{
    fflush(stderr);
    int saved = dup(2);
    char path[] = "/tmp/kxmsgXXXXXX";
    int fd = mkstemp(path);
    dup2(fd, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[512];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    close(fd);
    unlink(path);
    return out;
}

struct Messages : ::testing::Test {
    void SetUp() override
    {
        applet_name = "app";
        logmode = LOGMODE_STDIO;
        msg_eol = "\n";
    }
};

}  // namespace

TEST_F(Messages, Formats)
{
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
        SetUp();
        EXPECT_EQ(capture_stderr(r.fn), r.want) << r.what;
    }
}

TEST_F(Messages, FatalPathsExitWithTheRetval)
{
    EXPECT_EXIT({ errno = ENOENT; kx_perror_nomsg_and_die(); }, ::testing::ExitedWithCode(1),
                "^app: No such file or directory\n$");
    EXPECT_EXIT({ xfunc_error_retval = 242; kx_error_msg_and_die("gone"); },
                ::testing::ExitedWithCode(242), "^app: gone\n$");
    EXPECT_EXIT(xopen("/nonexistent/x", O_RDONLY), ::testing::ExitedWithCode(1),
                "app: can't open '/nonexistent/x': No such file or directory");
    EXPECT_EXIT(xlseek(-1, 5, SEEK_SET), ::testing::ExitedWithCode(1), "app: lseek\\(5\\): Bad file");
    EXPECT_EXIT(xlseek(-1, 5, SEEK_CUR), ::testing::ExitedWithCode(1), "app: lseek: Bad file");
    EXPECT_EXIT(xchdir("/nonexistent"), ::testing::ExitedWithCode(1), "app: chdir\\(/nonexistent\\): ");
}

TEST_F(Messages, WriteAndReadLoops)
{
    EXPECT_EQ(xwrite(-1, "", 0), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(full_write(p[1], "hello", 5), 5);
    close(p[1]);
    char buf[16];
    EXPECT_EQ(full_read(p[0], buf, sizeof buf), 5);
    close(p[0]);
    EXPECT_LT(kx_copyfd_eof(-1, 1), 0);
}

TEST_F(Messages, WholeFileReads)
{
    char path[] = "/tmp/kxreadXXXXXX";
    int fd = mkstemp(path);
    std::string data(3000, 'a');
    ASSERT_EQ(write(fd, data.data(), data.size()), 3000);
    close(fd);

    size_t n = 0;
    char *s = xmalloc_open_read_close(path, nullptr);
    EXPECT_EQ(strlen(s), 3000u);
    free(s);

    n = 100;
    s = xmalloc_open_read_close(path, &n);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(strlen(s), 100u);
    free(s);
    unlink(path);

    // A /proc file reports size 0 and is still read, up to 1023 bytes.
    n = 1 << 20;
    s = xmalloc_open_read_close("/proc/self/status", &n);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 1023u);
    free(s);
}

TEST_F(Messages, ReadlinkAndGetcwdGrowTheirBuffers)
{
    std::string target(300, 'x');
    char dir[] = "/tmp/kxlinkXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string link = std::string(dir) + "/l";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    char *got = xmalloc_readlink(link.c_str());
    ASSERT_TRUE(got);
    EXPECT_EQ(got, target);
    free(got);
    EXPECT_EQ(xmalloc_readlink(dir), nullptr);
    unlink(link.c_str());
    rmdir(dir);

    char *cwd = xrealloc_getcwd_or_warn(nullptr);
    ASSERT_TRUE(cwd);
    char here[4096];
    EXPECT_STREQ(cwd, getcwd(here, sizeof here));
    free(cwd);
}
