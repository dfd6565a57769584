// Unit tests of the FTP daemon's command splitting, status-log redaction and text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "control.h"
#include "session.h"

namespace {

// Runs the daemon's text helpers and command table on literal input and compares the results with
// literal expectations. Most tests loop over rows of one table and copy the row's text into a
// local array first, because the helpers take writable buffers and some edit them in place. The
// last test puts a pipe in place of the control connection and sets the alarm globals. It restores
// both before it reads the pipe, so the order of its calls matters.
struct SplitRow {
    const char *name;
    const char *line;
    const char *verb;      // null: no command
    const char *argument;
};

// A verb is matched as a prefix in either case, and whatever follows it becomes the argument:
// "PASSword" gives PASS and "word". Control characters go first, so "CWD\tx" is read as "CWDx".
const SplitRow split_rows[] = {
    {"plain", "NOOP", "NOOP", ""},
    {"lower case", "retr file", "RETR", "file"},
    {"prefix with argument", "NOOPX", "NOOP", "X"},
    {"longer verb", "LISTING", "LIST", "ING"},
    {"tab is removed, not a separator", "CWD\tx", "CWD", "x"},
    {"blanks after the verb go", "NOOP \t  a b ", "NOOP", "a b "},
    {"alias first in table", "XPWD", "XPWD", ""},
    {"PASS is not PASV", "PASV", "PASV", ""},
    {"PASV is not PASS", "PASSword", "PASS", "word"},
    {"control characters anywhere", "\x01S\x1fYST", "SYST", ""},
    {"leading blank", " NOOP", nullptr, " NOOP"},
    {"not in the table", "ABOR", nullptr, "ABOR"},
    {"empty", "", nullptr, ""},
    {"underscore verb", "admin_loginroot x", "ADMIN_LOGIN", "root x"},
};

TEST(FtpdControl, SplitCommand)
{
    for (const SplitRow &row : split_rows) {
        SCOPED_TRACE(row.name);
        char line[256];
        strcpy(line, row.line);
        char *argument = nullptr;
        const command_entry *c = split_command(line, &argument);
        if (row.verb) {
            ASSERT_NE(c, nullptr);
            EXPECT_STREQ(c->name, row.verb);
        } else {
            EXPECT_EQ(c, nullptr);
        }
        // Checked without a command too: the argument is then the whole line, so " NOOP" keeps its
        // blank.
        EXPECT_STREQ(argument, row.argument);
    }
}

TEST(FtpdControl, TableShape)
{
    int count = 0, feat = 0;
    // The table ends at the entry whose name is null. A new command changes the 39 below, and also
    // the 12 if it sets in_feat.
    for (const command_entry *c = commands_table; c->name; c++) {
        count++;
        feat += c->in_feat;
        EXPECT_NE(c->syntax, nullptr) << c->name;
        EXPECT_NE(c->function, nullptr) << c->name;
    }
    EXPECT_EQ(count, 39);
    EXPECT_EQ(feat, 12);
}

TEST(FtpdControl, RedactedStatusLogLine)
{
    // Control characters are dropped before the verb is compared, so "p\ta\x01ss" is still hidden.
    // A bare "pass" also gets the asterisks.
    const struct {
        const char *line, *logged;
    } rows[] = {
        {"PASS secret", "PASS ****"},
        {"pass", "PASS ****"},
        {"p\ta\x01ss   secret", "PASS ****"},
        {"ADMIN_LOGIN admin rootpw", "ADMIN_LOGIN **** ****"},
        {"USER anne", "USER anne"},
        {"PASV", "PASV"},
        {"FOO PASS x", "FOO PASS x"},
    };
    for (const auto &row : rows) {
        char out[256];
        redact_command_line(row.line, out, sizeof out);
        EXPECT_STREQ(out, row.logged) << row.line;
    }
}

TEST(FtpdControl, Replace)
{
    // A replacement is made only if the result has at most limit - 2 characters. With "%h%h" and
    // limit 10 the first gives 4 - 2 + 6 = 8 and is made; the second would give 12, so the count
    // stays 1.
    const struct {
        const char *name, *text, *what, *with;
        int limit;
        const char *result;
        int count;
    } rows[] = {
        {"every occurrence", "a%hb%h", "%h", "host", 512, "ahostbhost", 2},
        {"none", "abc", "%h", "x", 512, "abc", 0},
        {"search continues after the inserted text", "aaa", "a", "aa", 512, "aaaaaa", 3},
        {"shrinking", "x%%y%%", "%%", "%", 512, "x%y%", 2},
        {"stops before reaching limit - 1", "%h%h", "%h", "abcdef", 10, "abcdef%h", 1},
        {"result of limit - 2 characters fits", "%h", "%h", "abcdefgh", 10, "abcdefgh", 1},
        {"result of limit - 1 characters does not", "%h", "%h", "abcdefghi", 10, "%h", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        char buf[512];
        strcpy(buf, row.text);
        EXPECT_EQ(replace(buf, row.what, row.with, row.limit), row.count);
        EXPECT_STREQ(buf, row.result);
    }
    EXPECT_EQ(replace(nullptr, "a", "b", 10), 0);
    char buf[8] = "abc";
    EXPECT_EQ(replace(buf, nullptr, "b", 10), 0);
    EXPECT_EQ(replace(buf, "a", nullptr, 10), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(FtpdControl, CuttoAndMystrncpy)
{
    char text[16] = "abcdef";
    cutto(text, 2);
    EXPECT_STREQ(text, "cdef");
    // Cutting more than the four characters left empties the text.
    cutto(text, 10);
    EXPECT_STREQ(text, "");

    char dst[8];
    // With no NUL in the buffer beforehand, the comparison holds only if mystrncpy writes the
    // terminator itself.
    memset(dst, 'z', sizeof dst);
    EXPECT_STREQ(mystrncpy(dst, "abcdefgh", 3), "abc");
    EXPECT_STREQ(mystrncpy(dst, "ab", 5), "ab");
}

// A pending time-out gives up a reply (the session is ending); in
// administrative mode the alarm is ignored and every reply must still leave.
TEST(FtpdControl, PendingAlarmDropsRepliesOnlyOutsideAdministrativeMode)
{
    const struct {
        const char *name;
        bool ignored;
        const char *sent;
    } rows[] = {
        {"time-out pending", false, ""},
        {"administrative mode", true, "200 OK\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The write end is still open at the read, so an empty pipe would block there;
        // non-blocking mode makes read return -1 instead.
        ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        setctlsocket(fds[1]);
        alarm_ignored = row.ignored;
        got_sigalrm = 1;
        control_printf(1, "200 OK");
        got_sigalrm = 0;
        alarm_ignored = false;
        setctlsocket(2);
        char buf[64] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        EXPECT_STREQ(n > 0 ? buf : "", row.sent);
        close(fds[0]);
        close(fds[1]);
    }
}

}  // namespace
