// User and group lookups and OWNER[:GROUP] parsing, against private account files in a mount namespace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "lib/libkx.h"
#include "tests/unit/message_fixture.h"
#include "tests/unit/testutil.h"

namespace {

// Checks id-to-name lookups, name-to-id lookups and owner/group parsing against a small fixed set
// of accounts. The suite setup writes the account files to a temporary directory and binds them
// over /etc, and it must succeed before any test body runs. A setup that cannot finish leaves its
// reason in the shared globals, and each test then skips with it. Failing lookups exit the
// process, so they run as death tests that match the exit code and the message.
bool g_ready = false;
std::string g_skip_reason;
std::string g_dir;
// Drives both the mounting and the cleanup, so each name here needs a file written in
// SetUpTestSuite or its bind mount fails.
const char *const k_files[] = {"passwd", "group", "nsswitch.conf"};

// The whole test process moves into its own mount namespace, where the
// account files are private copies; the host's files are never touched.
struct Users : ::testing::Test {
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            g_skip_reason = "needs root for a mount namespace";
            return;
        }
        if (!private_mount_namespace()) {
            g_skip_reason = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        char tmpl[] = "/tmp/kxusersXXXXXX";
        // Also kept in g_dir, which tells TearDownTestSuite that there is something to undo.
        std::string dir = g_dir = mkdtemp(tmpl);
        // Bob's uid (1001) and primary gid (50) differ, so "bob:" giving 50 proves that the group
        // came from his entry.
        write_file(dir + "/passwd",
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "alice:x:1000:1000::/home/alice:/bin/sh\n"
                   "bob:x:1001:50::/:/bin/sh\n");
        write_file(dir + "/group", "root:x:0:\nwheel:x:10:\nstaff:x:50:\nalice:x:1000:\n");
        // Limits lookups to the files, so no other account source on the host can supply an id
        // such as 4242.
        write_file(dir + "/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
        g_ready = bind_over_etc(dir, k_files, &g_skip_reason);
    }
    static void TearDownTestSuite()
    {
        if (g_dir.empty())
            return;
        for (const char *f : k_files) {
            // A lazy unmount detaches the file even if something still holds it open.
            umount2((std::string("/etc/") + f).c_str(), MNT_DETACH);
            unlink((g_dir + "/" + f).c_str());
        }
        rmdir(g_dir.c_str());
    }
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running.
        if (!g_ready)
            GTEST_SKIP() << g_skip_reason;
        messages_reset();
    }
};

}  // namespace

TEST_F(Users, NamesOfIds)
{
    char buf[16];
    EXPECT_STREQ(kx_getpwuid(buf, sizeof buf, 1000), "alice");
    // Size 3 leaves room for two characters and the terminator, so "alice" is cut to "al".
    EXPECT_EQ(kx_getpwuid(buf, 3, 1000), buf);
    EXPECT_STREQ(buf, "al");
    // An unknown id returns null yet still leaves its decimal form in the buffer.
    EXPECT_EQ(kx_getpwuid(buf, sizeof buf, 4242), nullptr);
    EXPECT_STREQ(buf, "4242");
    EXPECT_STREQ(kx_getpwuid(nullptr, -1, 0), "root");
    EXPECT_STREQ(kx_getgrgid(buf, sizeof buf, 10), "wheel");
    EXPECT_EXIT(kx_getpwuid(nullptr, -1, 4242), ::testing::ExitedWithCode(1), "^app: unknown uid 4242\n$");
    EXPECT_EXIT(kx_getgrgid(nullptr, -1, 4242), ::testing::ExitedWithCode(1), "^app: unknown gid 4242\n$");

    EXPECT_EQ(xuname2uid("bob"), 1001);
    EXPECT_EQ(xgroup2gid("staff"), 50);
    // No account has uid 77: a number is taken as the id itself, without needing an entry.
    EXPECT_EQ(get_ug_id("77", xuname2uid), 77u);
    EXPECT_EQ(get_ug_id("alice", xuname2uid), 1000u);
    EXPECT_EXIT(xuname2uid("zed"), ::testing::ExitedWithCode(1), "^app: unknown user name: zed\n$");
    EXPECT_EXIT(xgroup2gid("nog"), ::testing::ExitedWithCode(1), "^app: unknown group name: nog\n$");

    // Ids above 2^31 stay unsigned whatever the width of long; a number
    // beyond any id is no id (cut to 32 bits it would be root).
    EXPECT_STREQ(get_cached_username(3000000000u), "3000000000");
    EXPECT_STREQ(get_cached_groupname(4294967294u), "4294967294");
    EXPECT_EXIT(get_ug_id("4294967296", xuname2uid), ::testing::ExitedWithCode(1),
                "^app: unknown user name: 4294967296\n$");
}

TEST_F(Users, OwnerAndGroupForms)
{
    // Cast to uid_t or gid_t this becomes 4294967295, the value chown takes as "leave unchanged".
    const long none = -1;
    struct Row {
        const char *text;
        long uid, gid;
    } rows[] = {
        {"alice", 1000, none},
        {"1001", 1001, none},
        {"alice:wheel", 1000, 10},
        {"alice.wheel", 1000, 10},
        {"root.wheel", 0, 10},
        {"root:wheel", 0, 10},
        {":0", none, 0},
        {":staff", none, 50},
        {"bob:", 1001, 50},      // the user's own group
        {"1001:", 1001, 50},
        {"4242:", 4242, 4242},   // numeric user without an entry: its own number
        {"4242:7", 4242, 7},
        {"alice:7", 1000, 7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        char text[32];
        std::strcpy(text, r.text);
        // Left uninitialised, so the parser itself must store both fields, including the one the
        // text omits.
        kx_uidgid ids;
        parse_chown_usergroup_or_die(&ids, text);
        EXPECT_EQ(ids.uid, static_cast<uid_t>(r.uid));
        EXPECT_EQ(ids.gid, static_cast<gid_t>(r.gid));
    }
}

TEST_F(Users, UnknownOwnersDie)
{
    // A lone user or group is reported by its kind, but a form with a separator after the user
    // names the pair: "zed.wheel" is shown with a colon, and "zed:" without one.
    struct Row {
        const char *text, *want;
    } rows[] = {
        {"zed", "^app: unknown user name: zed\n$"},
        {":nog", "^app: unknown group name: nog\n$"},
        {"zed:wheel", "^app: unknown user/group zed:wheel\n$"},
        {"zed.wheel", "^app: unknown user/group zed:wheel\n$"},
        {"alice:nog", "^app: unknown user/group alice:nog\n$"},
        {"zed:", "^app: unknown user/group zed\n$"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EXIT(
            {
                char text[32];
                std::strcpy(text, r.text);
                kx_uidgid ids;
                parse_chown_usergroup_or_die(&ids, text);
            },
            ::testing::ExitedWithCode(1), r.want);
    }
}
