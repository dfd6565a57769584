// Tests of the daemon's records: the session registry (layout, slots, locking), the log and the status log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "logging.h"
#include "login.h"
#include "registry.h"
#include "session.h"
#include "testutil.h"

namespace {

// Checks the files that sessions share: the registry of 300-byte login records, the log and the
// status log. The suite makes one scratch directory and points the daemon's global paths into it.
// Before each test the files are deleted and a default user and host are set; afterwards the
// registry and logs are closed. Tests prepare or inspect registry files as raw bytes through
// record() and slot(). Those about locking and whole lines fork children that act as separate
// sessions and use pipes to control who runs when.
std::string scratch;
std::string registry_file, status_file, log_file, conf_file;
char program[] = "wharfd-test";
char *test_argv[] = {program, nullptr};

// The file must be written before config_init reads it, and the reset drops what an earlier test
// loaded. configpath points into conf_file, so that string must not change while the path is in
// use.
void use_config(const std::string &text)
{
    write_file(conf_file, text);
    config_reset();
    configpath = conf_file.data();
    config_init();
}

// Builds the bytes of one record with the daemon's own encoder. The length is passed explicitly
// because a record contains NUL bytes, which would otherwise end the string early.
std::string record(int active, int32_t pid, const char *who, const char *host, time_t when)
{
    wharfdutmp_entry e{};
    e.active = active;
    e.pid = pid;
    snprintf(e.user, sizeof e.user, "%s", who);
    snprintf(e.host, sizeof e.host, "%s", host);
    e.time = when;
    unsigned char rec[WHARFDUTMP_SIZE];
    wharfdutmp_encode(rec, e);
    return std::string(reinterpret_cast<char *>(rec), WHARFDUTMP_SIZE);
}

// A file too short for the slot records a failure and yields a zeroed entry, so the test goes on
// without reading past the end. Slot 1, for example, needs 600 bytes.
wharfdutmp_entry slot(const std::string &file, size_t index)
{
    wharfdutmp_entry e{};
    EXPECT_GE(file.size(), (index + 1) * WHARFDUTMP_SIZE);
    if (file.size() >= (index + 1) * WHARFDUTMP_SIZE)
        wharfdutmp_decode(reinterpret_cast<const unsigned char *>(file.data()) + index * WHARFDUTMP_SIZE, &e);
    return e;
}

// Wait for one byte on fd; false after timeout_ms.
bool wait_byte(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    // End of file also wakes poll, but read then returns 0, so a peer that died counts as false
    // and is not waited for until the time-out.
    if (poll(&p, 1, timeout_ms) != 1)
        return false;
    char c;
    return read(fd, &c, 1) == 1;
}

// Keeps one scratch directory for the whole suite and fresh files for each test.
class RecordsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/ftpd-records-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
        registry_file = scratch + "/wharfdutmp";
        status_file = scratch + "/wharfd.status";
        log_file = scratch + "/wharfd.log";
        conf_file = scratch + "/wharfd.conf";
        // The daemon keeps these pointers, so the strings behind them must stay unchanged for the
        // rest of the suite.
        wharfdutmp_path = registry_file.c_str();
        wharfd_statuslog_path = status_file.c_str();
        // The log takes its program name from here, which is why the expected lines start with
        // "wharfd-test[".
        global_argv = test_argv;
        global_argc = 1;
    }
    static void TearDownTestSuite()
    {
        if (!remove_tree(scratch))
            fprintf(stderr, "could not remove %s\n", scratch.c_str());
    }
    void SetUp() override
    {
        unlink(registry_file.c_str());
        unlink(status_file.c_str());
        unlink(log_file.c_str());
        snprintf(user, sizeof user, "anne");
        // Static, because remotehostname still points to it after SetUp returns.
        static char host[] = "192.168.1.20";
        remotehostname = host;
    }
    void TearDown() override
    {
        // Closes what a test left open, including one that stopped at a failed assertion. A second
        // wharfdutmp_end changes nothing.
        wharfdutmp_end();
        log_end();
    }
};

// ---- registry ----

TEST_F(RecordsTest, LoginRecordLayoutAndFreeRecord)
{
    // With the umask at 0, the mode 0600 checked below can come only from wharfdutmp_init itself.
    mode_t old = umask(0);
    wharfdutmp_init();
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(registry_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string longhost(256, 'h');
    remotehostname = longhost.data();
    time_t before = time(nullptr);
    wharfdutmp_log(1);
    time_t after = time(nullptr);

    std::string f = read_file(registry_file);
    // The fields add up to 300: active 1, zeros 3, pid 4, user 31, host 256, a zero byte, and time
    // 4. That puts the user at offset 8, the host at 39 and the time at 296.
    ASSERT_EQ(f.size(), 300u);
    const auto *b = reinterpret_cast<const unsigned char *>(f.data());
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1] | b[2] | b[3], 0);
    int32_t pid;
    // Copied as raw memory, so the pid is stored in the machine's own byte order.
    memcpy(&pid, b + 4, 4);
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(std::string(f, 8, 31), std::string("anne") + std::string(27, '\0'));
    EXPECT_EQ(std::string(f, 39, 256), longhost);  // a 256-byte name has no NUL
    EXPECT_EQ(b[295], 0);
    uint32_t when;
    memcpy(&when, b + 296, 4);
    EXPECT_GE(when, static_cast<uint32_t>(before));
    EXPECT_LE(when, static_cast<uint32_t>(after));
    EXPECT_EQ(wharfdutmp_usercount("anne"), 1);

    wharfdutmp_end();
    f = read_file(registry_file);
    ASSERT_EQ(f.size(), 300u);
    wharfdutmp_entry e = slot(f, 0);
    EXPECT_EQ(e.active, 0);
    EXPECT_EQ(e.pid, getpid());
    // Logging out clears user and host, 31 + 256 = 287 bytes from offset 8, but leaves the pid in
    // the record.
    EXPECT_EQ(std::string(f, 8, 287), std::string(287, '\0'));
    // Closed: later calls change nothing.
    wharfdutmp_end();
    EXPECT_EQ(wharfdutmp_pidexists(getpid()), 0);
    EXPECT_EQ(read_file(registry_file), f);
}

TEST_F(RecordsTest, LoginTakesFirstFreeSlot)
{
    const std::string busy = record(1, 111, "x", "h", 1);
    const std::string freed = record(0, 112, "", "", 1);
    // In the last row the file has 400 bytes, one whole record and a torn one. The new record goes
    // to offset 300, not 400, so later slots stay at multiples of 300.
    struct {
        const char *name;
        std::string before;
        size_t want_slot;
    } rows[] = {
        {"empty registry", "", 0},
        {"after active records", busy + busy, 2},
        {"first free record", busy + freed + busy + freed, 1},
        {"zeroed record is free", std::string(300, '\0') + busy, 0},
        {"torn last record is reused, keeping records aligned", busy + busy.substr(0, 100), 1},
    };
    for (const auto &row : rows) {
        write_file(registry_file, row.before);
        // Opened again for each row, after the file has been written, and closed at the end of the
        // row.
        wharfdutmp_init();
        wharfdutmp_log(1);
        std::string f = read_file(registry_file);
        wharfdutmp_entry e = slot(f, row.want_slot);
        EXPECT_EQ(e.active, 1) << row.name;
        EXPECT_EQ(e.pid, getpid()) << row.name;
        EXPECT_STREQ(e.user, "anne") << row.name;
        EXPECT_STREQ(e.host, "192.168.1.20") << row.name;
        // Nothing else moved.
        for (size_t i = 0; (i + 1) * 300 <= row.before.size(); i++) {
            if (i != row.want_slot) {
                EXPECT_EQ(f.substr(i * 300, 300), row.before.substr(i * 300, 300)) << row.name;
            }
        }
        wharfdutmp_end();
        EXPECT_EQ(slot(read_file(registry_file), row.want_slot).active, 0) << row.name;
    }
}

TEST_F(RecordsTest, CountsAndRemoval)
{
    // Pid 444 stands in an active and in a free record, so that the removal below has to deal with
    // both.
    write_file(registry_file, record(1, 111, "anne", "a", 1) + record(0, 222, "bob", "b", 1) +
                                  record(1, 333, "Anne", "c", 1) + record(1, 444, "bob", "d", 1) +
                                  record(0, 444, "", "", 1));
    wharfdutmp_init();
    EXPECT_EQ(wharfdutmp_usercount("anne"), 1);  // case matters
    EXPECT_EQ(wharfdutmp_usercount("bob"), 1);   // free records do not count
    // "*" counts the active records of all users: 111, 333 and 444.
    EXPECT_EQ(wharfdutmp_usercount("*"), 3);
    EXPECT_EQ(wharfdutmp_usercount("carol"), 0);
    EXPECT_EQ(wharfdutmp_pidexists(111), 1);
    EXPECT_EQ(wharfdutmp_pidexists(222), 0);
    EXPECT_EQ(wharfdutmp_pidexists(555), 0);

    wharfdutmp_entry e;
    ASSERT_EQ(wharfdutmp_read(2, &e), 1);
    EXPECT_EQ(e.pid, 333);
    EXPECT_STREQ(e.host, "c");
    // Five records have indexes 0 to 4, so index 5 is past the end and gives 0.
    EXPECT_EQ(wharfdutmp_read(5, &e), 0);

    wharfdutmp_remove_pid(444);  // active and free records alike
    std::string f = read_file(registry_file);
    ASSERT_EQ(f.size(), 1500u);
    // Removal fills records 3 and 4 with zeros, bytes 900 to 1499, and does not shorten the file.
    EXPECT_EQ(f.substr(900), std::string(600, '\0'));
    EXPECT_EQ(f.substr(0, 900), (record(1, 111, "anne", "a", 1) + record(0, 222, "bob", "b", 1) +
                                 record(1, 333, "Anne", "c", 1)));
}

TEST_F(RecordsTest, UnopenableRegistryEndsTheSession)
{
    const char *saved = wharfdutmp_path;
    wharfdutmp_path = "/nonexistent/wharfdutmp";
    // The call runs in a child process, because it ends the process. The pattern is matched
    // against the child's standard error, where the reply goes here.
    EXPECT_EXIT(wharfdutmp_init(), ::testing::ExitedWithCode(1),
                "^421-Could not open file /nonexistent/wharfdutmp\r\n"
                "421 Server disabled for security reasons\\.\r\n$");
    wharfdutmp_path = saved;
}

// Two sessions that log in at the same moment must get two slots. Each
// child is a session of its own with its own registry handle.
TEST_F(RecordsTest, SimultaneousLoginsNeverShareASlot)
{
    constexpr int sessions = 16;
    // go starts all children together, done reports each finished login, and hold keeps the
    // children alive until the file has been checked.
    int go[2], done[2], hold[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    ASSERT_EQ(pipe(hold), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < sessions; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child that kept its own copy of a write end would never see end of file on that
            // pipe.
            close(go[1]);
            close(done[0]);
            close(hold[1]);
            snprintf(user, sizeof user, "user%d", i);
            // Opened before the wait, so that only the slot search and the write compete once the
            // children are released.
            wharfdutmp_init();
            char c;
            if (read(go[0], &c, 1) != 0)  // released together when the parent closes it
                _exit(2);
            wharfdutmp_log(1);
            if (write(done[1], "x", 1) != 1)
                _exit(3);
            if (read(hold[0], &c, 1) != 0)  // stay alive (pids stay distinct) until told
                _exit(4);
            _exit(0);
        }
        kids.push_back(pid);
    }
    close(go[0]);
    close(done[1]);
    close(hold[0]);
    close(go[1]);
    int finished = 0;
    // Each wait has its own limit, so a stuck child leads to a failed count and not to a hang.
    while (finished < sessions && wait_byte(done[0], 10000))
        finished++;
    EXPECT_EQ(finished, sessions);

    std::string f = read_file(registry_file);
    // 16 * 300 = 4800 bytes: a shared slot would make the file shorter, a gap would make it
    // longer.
    EXPECT_EQ(f.size(), sessions * 300u);
    std::vector<pid_t> seen;
    for (size_t i = 0; i * 300 < f.size(); i++) {
        wharfdutmp_entry e = slot(f, i);
        EXPECT_EQ(e.active, 1) << "slot " << i;
        seen.push_back(e.pid);
    }
    // Which child gets which slot depends on the race, so both lists are sorted before they are
    // compared.
    std::sort(seen.begin(), seen.end());
    std::vector<pid_t> want = kids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);

    // This releases the children and has to come before waitpid, which would otherwise wait
    // forever.
    close(hold[1]);
    close(done[0]);
    for (pid_t k : kids) {
        int status;
        ASSERT_EQ(waitpid(k, &status, 0), k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// The slot search itself waits for the lock: a record written by whoever
// held it is seen, and its slot is not taken.
TEST_F(RecordsTest, SlotSearchWaitsForTheLock)
{
    int fd = open(registry_file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The lock belongs to the parent's open file. The child closing its inherited copy does not
    // release it, and wharfdutmp_init in the child has to open the registry separately.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fd);
        wharfdutmp_init();
        if (write(ready[1], "r", 1) != 1)
            _exit(2);
        wharfdutmp_log(1);
        if (write(done[1], "d", 1) != 1)
            _exit(3);
        _exit(0);
    }
    // Without the parent's write ends, a child that dies early shows up as end of file at once.
    close(ready[1]);
    close(done[1]);
    // The child reports ready while the lock is held, so opening the registry does not wait for
    // it. The silence on done afterwards belongs to wharfdutmp_log.
    ASSERT_TRUE(wait_byte(ready[0], 10000));
    EXPECT_FALSE(wait_byte(done[0], 300)) << "the login did not wait for the lock";
    std::string other = record(1, 4242, "bob", "10.0.0.9", 7);
    // Slot 0 is filled while the lock is still held. A child that had chosen its slot before
    // waiting would overwrite this record; one that searches afterwards takes slot 1.
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), 300);
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    EXPECT_TRUE(wait_byte(done[0], 10000));
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);
    close(ready[0]);
    close(done[0]);

    std::string f = read_file(registry_file);
    EXPECT_EQ(f.substr(0, 300), other);
    EXPECT_EQ(slot(f, 1).pid, pid);
}

// ---- log file and status log ----

TEST_F(RecordsTest, LogLineAndStatusLogEntries)
{
    use_config("global {\nLOGFILE=\"" + log_file + "\"\n}\n");
    mode_t old = umask(0);
    log_init();
    umask(old);
    wharfd_log("Incoming connection from %s.\n", "%s%n");  // client text is data
    wharfd_statuslog(1, 0, "connect %s", "10.1.2.3");
    // The status log adds its own line end to each entry, so this message, which already has one,
    // leaves an empty line in the expected text.
    wharfd_statuslog(3, 2, "%s", "530 Login incorrect.\n");
    ASSERT_NE(statuslogforreading, nullptr);
    log_end();
    // After log_end both calls must leave the files alone; the exact comparisons below would show
    // any extra text.
    wharfd_log("after the end\n");
    wharfd_statuslog(2, 0, "after the end");

    std::string line = read_file(log_file);
    // "<ctime without newline> wharfd-test[<pid>]: <message>"
    std::string tail = " wharfd-test[" + std::to_string(getpid()) + "]: Incoming connection from %s%n.\n";
    // The time stamp takes 24 characters, the length of ctime's text without its newline.
    ASSERT_EQ(line.size(), 24 + tail.size()) << line;
    EXPECT_EQ(line.substr(24), tail);
    struct tm tm {};
    std::string stamp = line.substr(0, 24);
    // strptime has to consume the whole stamp, so text left over after the year also fails.
    const char *end = strptime(stamp.c_str(), "%a %b %e %H:%M:%S %Y", &tm);
    EXPECT_TRUE(end && *end == '\0') << line;

    std::string pid = std::to_string(getpid());
    EXPECT_EQ(read_file(status_file), pid + " 1 0 connect 10.1.2.3\n" + pid + " 3 2 530 Login incorrect.\n\n");
    struct stat st;
    ASSERT_EQ(stat(status_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // it copies every command line
    char buf[128];
    // The reading stream still works after log_end and starts at the first entry.
    ASSERT_NE(fgets(buf, sizeof buf, statuslogforreading), nullptr);
    EXPECT_EQ(std::string(buf), pid + " 1 0 connect 10.1.2.3\n");
}

TEST_F(RecordsTest, MessagesAreCutAt1023Characters)
{
    use_config("global {\nLOGFILE=\"" + log_file + "\"\n}\n");
    log_init();
    std::string big(3000, 'm');
    wharfd_log("%s", big.c_str());
    wharfd_statuslog(2, 0, "%s", big.c_str());
    log_end();
    std::string line = read_file(log_file);
    // The log line ends at the cut with no newline, since the line end is part of the message. The
    // status log adds its own after the cut.
    EXPECT_EQ(line.substr(line.find("]: ") + 3), std::string(1023, 'm'));
    std::string entry = read_file(status_file);
    EXPECT_EQ(entry, std::to_string(getpid()) + " 2 0 " + std::string(1023, 'm') + "\n");
}

TEST_F(RecordsTest, WithoutLogfileNothingIsLogged)
{
    use_config("global {\n}\n");
    log_init();
    wharfd_log("nothing\n");
    log_end();
    EXPECT_NE(access(log_file.c_str(), F_OK), 0);
}

TEST_F(RecordsTest, UnopenableLogFileEndsTheSession)
{
    use_config("global {\nLOGFILE=\"/nonexistent/dir/log\"\n}\n");
    EXPECT_EXIT(log_init(), ::testing::ExitedWithCode(1),
                "^421-Could not open log file\\.\r\n421 Server disabled for security reasons\\.\r\n$");
}

// Sessions append to one log at once: every line must arrive whole.
TEST_F(RecordsTest, ConcurrentLogLinesStayWhole)
{
    // Loaded before the forks, so the children inherit the configuration. Each then opens the log
    // for itself.
    use_config("global {\nLOGFILE=\"" + log_file + "\"\n}\n");
    constexpr int writers = 6, lines = 150;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; w++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            log_init();
            // Each writer repeats a letter of its own 900 times, so a mixed line shows a second
            // letter or a wrong length.
            std::string body(900, static_cast<char>('a' + w));
            for (int i = 0; i < lines; i++)
                wharfd_log("%s\n", body.c_str());
            log_end();
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status;
        ASSERT_EQ(waitpid(k, &status, 0), k);
    }
    std::string all = read_file(log_file);
    size_t count = 0, pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string line = all.substr(pos, nl - pos);
        size_t colon = line.find("]: ");
        ASSERT_NE(colon, std::string::npos) << line.substr(0, 80);
        std::string body = line.substr(colon + 3);
        ASSERT_EQ(body.size(), 900u);
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
        count++;
        pos = nl + 1;
    }
    // 6 * 150 = 900 lines; one writer overwriting another would lower the count.
    EXPECT_EQ(count, static_cast<size_t>(writers * lines));
}

// LOGFILE "syslog" sends each message at daemon.info with the program name
// and pid. The test listens on /dev/log of a private mount namespace.
TEST_F(RecordsTest, SystemLog)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private /dev";
    // The mixed case shows that the word is recognised whatever its letter case.
    use_config("global {\nLOGFILE=\"SysLog\"\n}\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The private /dev is set up in a child, so the test process keeps its own. Exit codes 10 to
    // 13 tell the parent which step failed.
    if (pid == 0) {
        if (!private_mount_namespace())
            _exit(10);
        // The listener has to exist before the log is opened and the message sent, or there would
        // be nothing to receive it.
        int s = listen_on_private_dev_log(5);
        if (s < 0)
            _exit(11);
        log_init();
        wharfd_log("Hello %s.\n", "there");
        char buf[2048];
        ssize_t n = recv(s, buf, sizeof buf - 1, 0);
        if (n <= 0)
            _exit(12);
        buf[n] = '\0';
        std::string msg = buf;
        // The priority checked next is facility 3 for daemon times 8, plus severity 6 for info,
        // which makes 30.
        std::string want = "wharfd-test[" + std::to_string(getpid()) + "]: Hello there.";
        // <daemon.info> = <30>
        if (msg.rfind("<30>", 0) != 0 || msg.find(want) == std::string::npos) {
            fprintf(stderr, "got: %s\n", buf);
            _exit(13);
        }
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
