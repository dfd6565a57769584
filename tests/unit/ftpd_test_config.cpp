// Tests of the daemon's configuration file: block syntax, quoting, comments, precedence and the re-read.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "login.h"
#include "session.h"
#include "testutil.h"

namespace {

// Each suite built on ConfigTest puts a new path here in SetUpTestSuite, so paths must be built
// from it inside a test or fixture method, not in static initialisers, where it is still empty.
std::string scratch;  // private directory of this test run

// Built anew on each call because the directory differs from suite to suite.
std::string conf_path() { return scratch + "/wharfd.conf"; }

// Read text as the configuration file, from a clean slate.
void load(const std::string &text)
{
    config_reset();
    write_file(conf_path(), text);
    // configpath is a bare pointer that Reread_Config_File uses again long after load has
    // returned, so the bytes it points at must outlive this call. A local string would leave it
    // dangling.
    static std::string path;
    path = conf_path();
    configpath = path.data();
    config_init();
}

// Sets the session state that lookups depend on: the name picks the user block, and userinfo_set
// decides whether user and group blocks count at all. The default gid 4242 belongs to no group or
// account used in these tests, so it cannot match a group block by accident.
void be_user(const char *name, bool system_account, gid_t gid = 4242)
{
    snprintf(user, sizeof user, "%s", name);
    userinfo_set = system_account ? 1 : 0;
    userinfo.pw_gid = gid;
}

// The current directory is an input of config_getoption, because directory blocks are matched
// against it. A failed ASSERT returns from this helper only; the calling test runs on and reports
// further mismatches from the wrong directory.
void go(const std::string &dir)
{
    ASSERT_EQ(chdir(dir.c_str()), 0) << dir << ": " << strerror(errno);
}

// Gives each test a known identity and directory, while the directory tree is made once per suite.
// The configuration itself is not reset between tests, so a test has to call load or config_reset
// before it looks anything up.
class ConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/ftpd-config-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so scratch may be copied from it
        // only after this call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
        // Parents stand before their children because mkdir creates a single level. "/usbkey" is
        // there because it starts with the text "/usb" without lying below it, which separates a
        // path match from a plain prefix match.
        for (const char *d : {"/usb", "/usb/share", "/usb/share/x", "/usbkey"})
            ASSERT_EQ(mkdir((scratch + d).c_str(), 0755), 0);
    }
    static void TearDownTestSuite()
    {
        config_reset();
        if (!remove_tree(scratch))
            fprintf(stderr, "could not remove %s\n", scratch.c_str());
    }
    void SetUp() override
    {
        // Starts as a stranger, so user and group blocks stay out of play until a test asks for
        // them.
        be_user("", false);
        // The path is absolute, so this works even if the previous suite left the process in a
        // directory that has since been removed.
        go(scratch);
    }
};

// ---- block syntax, quoting and comments: one lookup per row ----

struct syntax_row {
    const char *name;
    const char *file;
    // One option per row: a file whose effect shows in two options needs two rows with the same
    // text.
    const char *option;
    // An empty string means the option is not defined. A null result would fail the comparison, so
    // the rows also check that a lookup yields a string.
    const char *want;
};

// The expectations show the order in which a line is taken apart. In A="abc # def the quote is
// still open at the hash, so the line is dropped and A stays empty, yet the block goes on and B is
// read. In A="x}y" the brace closes the block before A is defined, which also puts the B on the
// next line outside.
const syntax_row syntax_rows[] = {
    {"global with a space opens", "global {\nA=\"1\"\n}\n", "A", "1"},
    {"global without space opens", "global{\nA=\"1\"\n}\n", "A", "1"},
    {"upper case global opens", "GLOBAL {\nA=\"1\"\n}\n", "A", "1"},
    {"space after the brace is removed too", "global { \nA=\"1\"\n}\n", "A", "1"},
    {"two spaces before the brace do not open", "global  {\nA=\"1\"\n}\n", "A", ""},
    {"text after global does not open", "global x {\nA=\"1\"\n}\n", "A", ""},
    {"comment after the opening brace", "global { # main block\nA=\"1\"\n}\n", "A", "1"},
    {"leading blanks are removed", "  \tglobal {\n\t  A=\"1\"\n}\n", "A", "1"},
    {"names compare without case", "global {\numask=\"077\"\n}\n", "UMASK", "077"},
    {"first of two equal names wins", "global {\nA=\"1\"\na=\"2\"\n}\n", "A", "1"},
    {"hash inside quotes is kept", "global {\nA=\"x#y\"\n}\n", "A", "x#y"},
    {"hash after the closing quote is a comment", "global {\nA=\"v\" # note\n}\n", "A", "v"},
    {"hash right after the quote", "global {\nA=\"v\"#x\n}\n", "A", "v"},
    {"missing closing quote runs to the line end", "global {\nA=\"abc def\n}\n", "A", "abc def"},
    {"open quote then hash drops the line", "global {\nA=\"abc # def\nB=\"2\"\n}\n", "A", ""},
    {"the dropped line does not end the block", "global {\nA=\"abc # }\nB=\"2\"\n}\n", "B", "2"},
    {"comment line with a brace is ignored", "global {\n# }\nA=\"1\"\n}\n", "A", "1"},
    {"commented-out block is ignored", "#global {\nA=\"1\"\n}\n", "A", ""},
    {"brace in a value ends the block", "global {\nA=\"x}y\"\nB=\"2\"\n}\n", "A", ""},
    {"options after that brace are outside", "global {\nA=\"x}y\"\nB=\"2\"\n}\n", "B", ""},
    {"spaces around the equals sign define nothing", "global {\nA = \"1\"\n}\n", "A", ""},
    {"unquoted value defines nothing", "global {\nA=1\n}\n", "A", ""},
    {"empty value defines nothing", "global {\nA=\"\"\n}\n", "A", ""},
    {"text after the value is ignored", "global {\nA=\"1\" trailing\n}\n", "A", "1"},
    {"options outside any block are ignored", "A=\"1\"\nglobal {\n}\n", "A", ""},
    {"an unknown block is skipped", "misc {\nA=\"1\"\n}\nglobal {\nB=\"2\"\n}\n", "A", ""},
    {"the block after an unknown one is read", "misc {\nA=\"1\"\n}\nglobal {\nB=\"2\"\n}\n", "B",
     "2"},
    {"two global blocks add up", "global {\nA=\"1\"\n}\nglobal {\nB=\"2\"\n}\n", "B", "2"},
    {"a blank line inside a block is skipped", "global {\n\nA=\"1\"\n}\n", "A", "1"},
    {"last line without newline", "global {\nA=\"1\"", "A", "1"},
    {"unset option is empty", "global {\nA=\"1\"\n}\n", "B", ""},
    {"CR stays part of an unquoted-to-end value", "global {\nA=\"v\r\n}\n", "A", "v\r"},
};

class ConfigSyntax : public ConfigTest, public ::testing::WithParamInterface<syntax_row> {};

TEST_P(ConfigSyntax, Lookup)
{
    const syntax_row &row = GetParam();
    load(row.file);
    // The file text is added to the message because the row's name alone does not show which input
    // failed.
    EXPECT_STREQ(config_getoption(row.option), row.want) << row.file;
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfigSyntax, ::testing::ValuesIn(syntax_rows), row_name());

TEST_F(ConfigTest, LongLineIsReadInPieces)
{
    // A line longer than 511 bytes is cut; the rest is read as a line of its
    // own, so a value can never run past the line limit.
    std::string value(600, 'v');
    // The A line is 604 bytes long: 3 for A=", 600 for the value and 1 for the closing quote.
    load("global {\nA=\"" + value + "\"\nB=\"2\"\n}\n");
    // The first piece holds 511 bytes, of which A=" takes 3, leaving 508 characters of value. The
    // closing quote lies in the second piece, so the value runs to the end of the first. That
    // second piece, 92 letters and a quote, defines nothing, and B after it is read normally.
    EXPECT_EQ(strlen(config_getoption("A")), 511u - 3u);
    EXPECT_STREQ(config_getoption("B"), "2");
}

TEST_F(ConfigTest, NoFileMeansEveryOptionEmpty)
{
    config_reset();
    // A null path is the state without a configuration file. Unlike a path that cannot be opened,
    // it does not end the process.
    configpath = nullptr;
    config_init();
    EXPECT_STREQ(config_getoption("HELLO_STRING"), "");
    Reread_Config_File();  // nothing to re-read, nothing breaks
}

TEST_F(ConfigTest, UnreadableFileEndsTheSession)
{
    // Static because configpath still points here after the test has returned, and an array
    // because configpath is not a pointer to const.
    static char missing[] = "/nonexistent/wharfd.conf";
    configpath = missing;
    // config_init exits the process, so it runs in a child here and the test program carries on.
    // The pattern is matched against what that child writes to standard error.
    EXPECT_EXIT(config_init(), ::testing::ExitedWithCode(1),
                "^421 Unable to open configuration file\\.\r\n$");
}

// ---- precedence: user, group, directory, global ----

class ConfigPrecedence : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        const std::string t = scratch;
        // SHOW_HIDDEN_FILES is set only in directory blocks, so an empty answer proves that none
        // matched. X is set at several levels with a different text each, so the answer tells
        // which block it came from. Changing a value here affects all tests of this fixture.
        load("global {\n"
             "  UMASK=\"022\"\n"
             "  X=\"global\"\n"
             "  directory \"" + t + "/usb\" {\n"
             "    SHOW_HIDDEN_FILES=\"usb\"\n"
             "    X=\"global-usb\"\n"
             "  }\n"
             "  directory \"" + t + "/usb/share\" {\n"
             "    SHOW_HIDDEN_FILES=\"share\"\n"
             "  }\n"
             "  directory \"" + t + "/usb/share\" {\n"
             "    SHOW_HIDDEN_FILES=\"share-again\"\n"
             "    QUIT_MSG=\"share-quit\"\n"
             "  }\n"
             "}\n"
             "user anne {\n"
             "  UMASK=\"077\"\n"
             "  directory \"" + t + "/usb\" {\n"
             "    UMASK=\"070\"\n"
             "  }\n"
             "}\n"
             "user bob {\n"
             "  directory \"" + t + "/usbkey\" {\n"
             "    X=\"bob-usbkey\"\n"
             "  }\n"
             "}\n"
             "user bob {\n"
             "  X=\"bob-second\"\n"
             "}\n");
    }
};

TEST_F(ConfigPrecedence, UserBlocksApplyOnlyToSystemAccounts)
{
    be_user("anne", true);
    EXPECT_STREQ(config_getoption("UMASK"), "077");
    // The same name without a system account falls through to the global 022, so the name alone
    // does not open a user block.
    be_user("anne", false);
    EXPECT_STREQ(config_getoption("UMASK"), "022");
    be_user("Anne", true);  // names compare with case
    EXPECT_STREQ(config_getoption("UMASK"), "022");
    be_user("carol", true);
    EXPECT_STREQ(config_getoption("UMASK"), "022");
}

TEST_F(ConfigPrecedence, DeepestDirectoryWins)
{
    struct {
        const char *dir;
        const char *want;
    } rows[] = {
        {"/usb/share/x", "share"},  // of two equal paths the first in the file
        {"/usb/share", "share"},
        {"/usb", "usb"},
        {"/usbkey", ""},  // a prefix of the name is not a parent directory
        {"", ""},
    };
    for (const auto &row : rows) {
        // The fixture leaves userinfo_set at 0, so these lookups see the global block and its
        // directory blocks only.
        go(scratch + row.dir);
        EXPECT_STREQ(config_getoption("SHOW_HIDDEN_FILES"), row.want) << row.dir;
    }
    // The deepest block that sets the option, not the deepest block.
    go(scratch + "/usb/share/x");
    // Both "/usb/share" blocks are deeper but do not set X, so the search goes on to "/usb" and
    // finds it there, before the plain global value.
    EXPECT_STREQ(config_getoption("X"), "global-usb");
    // The second block for the same path lost SHOW_HIDDEN_FILES to the first but still answers for
    // an option that the first lacks.
    EXPECT_STREQ(config_getoption("QUIT_MSG"), "share-quit");
}

TEST_F(ConfigPrecedence, UserDirectoryThenUserThenGlobal)
{
    be_user("anne", true);
    go(scratch + "/usb/share");
    // The block for "/usb" covers directories below it as well, so 070 from there beats the 077
    // set directly in the user block.
    EXPECT_STREQ(config_getoption("UMASK"), "070");
    go(scratch + "/usbkey");
    EXPECT_STREQ(config_getoption("UMASK"), "077");
    // What the user block does not set comes from the global block.
    go(scratch + "/usb");
    // Directory blocks keep their precedence after the fall-through: the answer is the global
    // block's value for "/usb", not its plain X.
    EXPECT_STREQ(config_getoption("X"), "global-usb");
}

TEST_F(ConfigPrecedence, AllUserBlocksOfOneNameInFileOrder)
{
    be_user("bob", true);
    go(scratch + "/usbkey");
    EXPECT_STREQ(config_getoption("X"), "bob-usbkey");
    go(scratch + "/usb");
    // In "/usb" the directory block of bob's first block does not match, so his second block is
    // tried. Its plain X also beats the "global-usb" that the global block holds for this very
    // directory.
    EXPECT_STREQ(config_getoption("X"), "bob-second");
}

// ---- group blocks resolve against private account files ----

// The accounts the group blocks are resolved against.
const char group_test_passwd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "anne:x:1001:1001:ftp user:/home/anne:/bin/sh\n"
    "bob:x:1002:500:ftp user:/home/bob:/bin/sh\n"
    "carol:x:1003:1003:ftp user:/home/carol:/bin/sh\n"
    "0day:x:1004:1004:ftp user:/home/0day:/bin/sh\n"
    "dave:x:1005:1005:ftp user:/home/dave:/bin/sh\n";

// Group blocks name accounts and groups that have to be looked up, so this suite supplies its own
// account files. Where that cannot be arranged, its tests are skipped rather than failed.
class ConfigGroups : public ConfigTest {
protected:
    static void SetUpTestSuite()
    {
        // The base version is hidden by this one and has to be called by name. It comes before the
        // early returns because the inherited TearDownTestSuite removes the scratch directory in
        // any case.
        ConfigTest::SetUpTestSuite();
        if (geteuid() != 0) {
            skip_reason = "needs root for a private mount namespace";
            return;
        }
        // Accounts of our own, seen only by this process: never the machine's.
        if (!private_mount_namespace()) {
            skip_reason = std::string("no mount namespace: ") + strerror(errno);
            return;
        }
        write_file(scratch + "/passwd", group_test_passwd);
        // The groups cover both kinds of membership: staff lists nobody and reaches bob only
        // through his primary gid 500 in the account file, while media has carol and dave in its
        // member list though their primary groups differ.
        write_file(scratch + "/group",
                   "root:x:0:\n"
                   "staff:x:500:\n"
                   "media:x:600:carol,dave\n");
        const char *const files[] = {"passwd", "group"};
        bind_over_etc(scratch, files, &skip_reason);
    }
    void SetUp() override
    {
        // The skip is issued here, for each test, because the reason is found out once in
        // SetUpTestSuite. GTEST_SKIP returns from SetUp, and the test body is then not run.
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
        ConfigTest::SetUp();
    }
    // Empty means that the tests can run; any text is both the signal to skip and the message
    // shown.
    static std::string skip_reason;
};
std::string ConfigGroups::skip_reason;

TEST_F(ConfigGroups, MembersByAccountGroupAndMemberList)
{
    // Shows the four ways to name members: an account name, @ with a group name, @ with a gid, and
    // a bare number as a uid. dave fits two blocks, through group 600 and through uid 1005, and
    // gets "media" because that block comes first.
    load("global {\nX=\"global\"\n}\n"
         "group anne,@staff {\nX=\"team\"\n}\n"
         "group @600 {\nX=\"media\"\n}\n"
         "group 1005 {\nX=\"by-uid\"\n}\n"
         "user carol {\nUMASK=\"007\"\n}\n");
    // Has to follow load, since it resolves the members of the blocks just read, and precede the
    // lookups that rely on them.
    expand_groups();
    struct {
        const char *name;
        gid_t gid;
        const char *want;
    } rows[] = {
        {"anne", 1001, "team"},   // named account
        {"bob", 500, "team"},     // primary group staff
        {"carol", 1003, "media"}, // member list of group 600; a user block without X passes on
        {"dave", 1005, "media"},  // the first matching group block in the file wins
        {"root", 0, "global"},
    };
    for (const auto &row : rows) {
        be_user(row.name, true, row.gid);
        EXPECT_STREQ(config_getoption("X"), row.want) << row.name;
    }
    // anne is a member by name, but without a system account the group block is passed over just
    // as a user block would be.
    be_user("anne", false, 1001);
    EXPECT_STREQ(config_getoption("X"), "global");
}

TEST_F(ConfigGroups, UserBlockBeforeGroupBlock)
{
    // The group block is put first on purpose: the user block still wins, so the kind of block
    // decides before the order in the file.
    load("group anne {\nX=\"group\"\n}\nuser anne {\nX=\"user\"\n}\n");
    expand_groups();
    be_user("anne", true, 1001);
    EXPECT_STREQ(config_getoption("X"), "user");
}

TEST_F(ConfigGroups, GroupWithOnlyDirectoryBlocksIsPassedOver)
{
    const std::string t = scratch;
    // Both group blocks have a directory block that covers the current directory. The difference
    // is Y, an option directly in bob's group block: with it the directory block is consulted,
    // without it anne's whole group block is passed over and the global X answers.
    load("global {\nX=\"global\"\n}\n"
         "group anne {\ndirectory \"" + t + "\" {\nX=\"dir-only\"\n}\n}\n"
         "group bob {\nY=\"own\"\ndirectory \"" + t + "\" {\nX=\"bob-dir\"\n}\n}\n");
    expand_groups();
    go(t + "/usb");
    be_user("anne", true, 1001);
    EXPECT_STREQ(config_getoption("X"), "global");
    be_user("bob", true, 500);
    EXPECT_STREQ(config_getoption("X"), "bob-dir");
}

TEST_F(ConfigGroups, OnlyWholeNumbersAreIds)
{
    // "0day" is an account name; reading it as uid 0 would put root into
    // the block.
    load("group 0day {\nX=\"zero\"\n}\ngroup 0x3ed {\nY=\"hex\"\n}\n");
    expand_groups();
    be_user("root", true, 0);
    // This file has no global block, so an empty answer means that no group block took root in.
    EXPECT_STREQ(config_getoption("X"), "");
    be_user("0day", true, 1004);
    EXPECT_STREQ(config_getoption("X"), "zero");
    be_user("anne", true, 1001);  // 0x3ed is 1005: dave
    EXPECT_STREQ(config_getoption("Y"), "");
    be_user("dave", true, 1005);
    EXPECT_STREQ(config_getoption("Y"), "hex");
}

TEST_F(ConfigGroups, MembersResolvedOncePerProcess)
{
    load("group anne {\nX=\"team\"\n}\n");
    expand_groups();
    // With anne missing from the account file, resolving the members a second time would lose her;
    // that X is still "team" shows that the first result was kept.
    write_file(scratch + "/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    expand_groups();  // the account is gone from the file, the block keeps it
    be_user("anne", true, 1001);
    EXPECT_STREQ(config_getoption("X"), "team");
    // The account file is shared by the whole suite, so it is put back for whichever test runs
    // next. The checks above are EXPECTs, which do not return early, so this line is reached even
    // if one fails.
    write_file(scratch + "/passwd", group_test_passwd);
}

// ---- the re-read on SIGHUP ----

class ConfigReread : public ConfigTest {};

TEST_F(ConfigReread, ChangesGlobalValuesInPlace)
{
    load("global {\nHELLO_STRING=\"old\"\nQUIT_MSG=\"bye\"\n}\nuser anne {\nDENY_LOGIN=\"no\"\n}\n");
    // The pointer is kept, not a copy of the text, because the test is about the storage behind
    // it.
    const char *hello = config_getoption("HELLO_STRING");
    // The two lengths lie on either side of the limit of 255 characters. A value that is one too
    // long is dropped whole rather than cut, so QUIT_MSG keeps its old text.
    write_file(conf_path(), "global {\nHELLO_STRING=\"" + std::string(255, 'n') +
                                "\"\nQUIT_MSG=\"" + std::string(256, 'q') +
                                "\"\nDENY_LOGIN=\"added\"\n}\nuser anne {\nDENY_LOGIN=\"yes\"\n}\n");
    Reread_Config_File();
    // The text handed out before stays valid and shows the new value.
    EXPECT_EQ(hello, config_getoption("HELLO_STRING"));
    EXPECT_EQ(std::string(hello), std::string(255, 'n'));
    EXPECT_STREQ(config_getoption("QUIT_MSG"), "bye");  // 256 characters do not fit
    EXPECT_STREQ(config_getoption("DENY_LOGIN"), "");   // not added to the global block
    be_user("anne", true);
    EXPECT_STREQ(config_getoption("DENY_LOGIN"), "no");  // user blocks are not re-read
}

TEST_F(ConfigReread, OnlyTheFirstBlockCounts)
{
    const std::string t = scratch;
    load("global {\nHELLO_STRING=\"g\"\nDATA_TIMEOUT=\"5\"\nQUIT_MSG=\"q\"\n}\n");
    // A change inside a later block, or after a directory block has opened
    // (its brace is counted), is not taken.
    write_file(conf_path(), "global {\nDATA_TIMEOUT=\"7\"\ndirectory \"" + t +
                                "\" {\nHELLO_STRING=\"dir\"\n}\nQUIT_MSG=\"late\"\n}\n"
                                "user anne {\nHELLO_STRING=\"anne\"\n}\n");
    Reread_Config_File();
    EXPECT_STREQ(config_getoption("DATA_TIMEOUT"), "7");
    EXPECT_STREQ(config_getoption("HELLO_STRING"), "g");
    // The new QUIT_MSG stands directly in the global block, after the directory block has closed,
    // and is still not taken.
    EXPECT_STREQ(config_getoption("QUIT_MSG"), "q");
}

TEST_F(ConfigReread, MissingFileChangesNothing)
{
    load("global {\nHELLO_STRING=\"old\"\n}\n");
    // configpath still names the file, so the re-read tries to open it and fails. At start-up that
    // ends the session; here the values already loaded stay in force.
    ASSERT_EQ(unlink(conf_path().c_str()), 0);
    Reread_Config_File();
    EXPECT_STREQ(config_getoption("HELLO_STRING"), "old");
}

TEST_F(ConfigReread, SessionValues)
{
    struct {
        const char *name;
        // The key has to be present here, because a re-read changes options that exist and does
        // not add new ones.
        const char *before;  // global options of the first file
        const char *after;   // the same options in the re-read file
        // Expected after the re-read; 64000, 300 and 100 are the defaults for an absent or refused
        // value. 4294971296 is 2 to the power 32 plus 4000, so cutting it to 32 bits would give an
        // acceptable-looking 4000 instead of the default. The re-read takes XFERBUFSIZE, whereas
        // start-up takes XFER_BUFSIZE.
        int bufsize, control, data;
    } rows[] = {
        {"only the start-up key set", "XFER_BUFSIZE=\"5000\"", "XFER_BUFSIZE=\"6000\"", 64000, 300, 100},
        {"re-read key taken", "XFERBUFSIZE=\"1\"", "XFERBUFSIZE=\"5000\"", 5000, 300, 100},
        {"hexadecimal size", "XFERBUFSIZE=\"1\"", "XFERBUFSIZE=\"0x1000\"", 4096, 300, 100},
        {"zero size", "XFERBUFSIZE=\"1\"", "XFERBUFSIZE=\"0\"", 64000, 300, 100},
        {"negative size", "XFERBUFSIZE=\"1\"", "XFERBUFSIZE=\"-3\"", 64000, 300, 100},
        {"size above the bound", "XFERBUFSIZE=\"1\"", "XFERBUFSIZE=\"1000001\"", 64000, 300, 100},
        {"size at the bound", "XFERBUFSIZE=\"1\"", "XFERBUFSIZE=\"1000000\"", 1000000, 300, 100},
        {"size beyond 32 bits", "XFERBUFSIZE=\"1\"", "XFERBUFSIZE=\"4294971296\"", 64000, 300, 100},
        {"timeouts", "CONTROL_TIMEOUT=\"1\"\nDATA_TIMEOUT=\"1\"",
         "CONTROL_TIMEOUT=\"45\"\nDATA_TIMEOUT=\"12\"", 64000, 45, 12},
        {"zero timeouts", "CONTROL_TIMEOUT=\"1\"\nDATA_TIMEOUT=\"1\"",
         "CONTROL_TIMEOUT=\"0\"\nDATA_TIMEOUT=\"0\"", 64000, 300, 100},
        {"negative timeouts", "CONTROL_TIMEOUT=\"1\"\nDATA_TIMEOUT=\"1\"",
         "CONTROL_TIMEOUT=\"-5\"\nDATA_TIMEOUT=\"-5\"", 64000, 300, 100},
        {"timeouts are decimal", "CONTROL_TIMEOUT=\"1\"", "CONTROL_TIMEOUT=\"0x10\"", 64000, 300, 100},
        // Read the same where long has 32 bits: not clamped to its maximum.
        {"timeout beyond int", "CONTROL_TIMEOUT=\"1\"", "CONTROL_TIMEOUT=\"3000000000\"", 64000, 300, 100},
    };
    for (const auto &row : rows) {
        load(std::string("global {\n") + row.before + "\n}\n");
        // No row expects -1, so a variable that the re-read fails to write shows up as a mismatch
        // instead of passing on the value of the row before.
        xfer_bufsize = control_timeout = data_timeout = -1;
        write_file(conf_path(), std::string("global {\n") + row.after + "\n}\n");
        Reread_Config_File();
        EXPECT_EQ(xfer_bufsize, row.bufsize) << row.name;
        EXPECT_EQ(control_timeout, row.control) << row.name;
        EXPECT_EQ(data_timeout, row.data) << row.name;
    }
}

TEST_F(ConfigTest, StartUpSessionValues)
{
    struct {
        const char *name;
        const char *options;
        // The columns run control, data, size here, while the table of the re-read test has the
        // size first.
        int control, data, bufsize;
    } rows[] = {
        {"defaults", "", 300, 100, 64000},
        {"decimal, hexadecimal, octal", "CONTROL_TIMEOUT=\"45\"\nDATA_TIMEOUT=\"0x10\"\nXFER_BUFSIZE=\"010\"",
         45, 16, 8},
        {"zero", "CONTROL_TIMEOUT=\"0\"\nDATA_TIMEOUT=\"0\"\nXFER_BUFSIZE=\"0\"", 300, 100, 64000},
        {"negative", "CONTROL_TIMEOUT=\"-5\"\nDATA_TIMEOUT=\"-1\"\nXFER_BUFSIZE=\"-7\"", 300, 100, 9},
        {"minus zero", "XFER_BUFSIZE=\"-0\"", 300, 100, 64000},
        {"sign not followed by digits", "XFER_BUFSIZE=\"- 5\"", 300, 100, 64000},
        {"double sign", "XFER_BUFSIZE=\"--5\"", 300, 100, 64000},
        {"size at the bound", "XFER_BUFSIZE=\"1000000\"", 300, 100, 1000000},
        {"size above the bound", "XFER_BUFSIZE=\"1000001\"", 300, 100, 64000},
        {"text", "CONTROL_TIMEOUT=\"soon\"\nXFER_BUFSIZE=\"big\"", 300, 100, 64000},
    };
    for (const auto &row : rows) {
        load(std::string("global {\n") + row.options + "\n}\n");
        // load only fills the option table; this call turns the option texts into the variables
        // checked below.
        read_session_values();
        EXPECT_EQ(control_timeout, row.control) << row.name;
        EXPECT_EQ(data_timeout, row.data) << row.name;
        EXPECT_EQ(xfer_bufsize, row.bufsize) << row.name;
    }
    load("global {\nPRE_WRITE_SCRIPT=\"/bin/pre\"\n}\n");
    read_session_values();
    ASSERT_NE(pre_write_script, nullptr);
    EXPECT_STREQ(pre_write_script, "/bin/pre");
    // config_getoption gives an empty string for the missing option, and read_session_values turns
    // that into null, so a null test is enough to see that no script is set.
    EXPECT_EQ(post_write_script, nullptr);  // empty means none
}

TEST_F(ConfigReread, KeysAreFoundAnywhereInTheLine)
{
    // The re-read looks for the key's text in the whole line, in a fixed
    // order: a line naming two keys changes the first of the list.
    load("global {\nHELLO_STRING=\"h\"\nQUIT_MSG=\"q\"\n}\n");
    // The line holds QUIT_MSG as its key and HELLO_STRING as its value. HELLO_STRING comes first
    // in the list of keys, so it receives the quoted text and QUIT_MSG keeps "q".
    write_file(conf_path(), "global {\nQUIT_MSG=\"HELLO_STRING\"\n}\n");
    Reread_Config_File();
    EXPECT_STREQ(config_getoption("HELLO_STRING"), "HELLO_STRING");
    EXPECT_STREQ(config_getoption("QUIT_MSG"), "q");
}

}  // namespace
