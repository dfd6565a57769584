// Unit tests of the daemon's path mapping, listing line, MDTM text and id-file lookups.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dirlist.h"
#include "fileinfo.h"
#include "login.h"
#include "paths.h"
#include "testutil.h"

namespace {

// Checks how client paths are mapped, how file data becomes listing and MDTM text, and how names
// and numbers are looked up in id files. The first tests call these functions directly on literal
// rows. The directory tests build real files under /tmp, load a configuration file placed beside
// them, and run dirlist on the result. They share process-wide state: the TZ variable, the
// passwdfile and groupfile streams, and the loaded configuration. A test that changes one of the
// streams or the configuration resets it at its end.
struct MapRow {
    const char *name;
    const char *base;
    const char *path;
    const char *expected;
};

// A ".." at the root stays there: from "/usb", "../../../etc/passwd" climbs to "/" with the first
// step, stays for the next two and ends as "/etc/passwd". A trailing slash adds no level, so the
// parent of "/usb/a/" is "/usb".
const MapRow map_rows[] = {
    {"parent", "/usb/disk1", "..", "/usb"},
    {"never above root", "/usb/disk1", "../../..", "/"},
    {"dot and double slash", "/usb/disk1", "/usb//disk1/./x", "/usb/disk1/x"},
    {"relative", "/usb", "disk1/a", "/usb/disk1/a"},
    {"trailing slash kept once", "/usb", "a//", "/usb/a/"},
    {"parent of trailing slash", "/usb/a/", "..", "/usb"},
    {"parent at root", "/", "..", "/"},
    {"absolute resets", "/usb/disk1", "/etc", "/etc"},
    {"parent inside absolute", "/x", "/a/b/../c", "/a/c"},
    {"climb out then in", "/usb", "../../../etc/passwd", "/etc/passwd"},
    {"root alone", "/usb", "/", "/"},
    {"many slashes", "/", "////", "/"},
    {"dot alone", "/usb", ".", "/usb"},
    {"dotdot-like names are names", "/usb", "...", "/usb/..."},
    {"parent to root from one level", "/usb", "..", "/"},
};

class MapPath : public ::testing::TestWithParam<MapRow> {};

TEST_P(MapPath, Maps)
{
    const MapRow &row = GetParam();
    char *mapped = wharfd_mappath_from(row.base, row.path);
    ASSERT_NE(mapped, nullptr);
    EXPECT_STREQ(mapped, row.expected);
    // The mapped path is heap memory that the caller owns.
    free(mapped);
}

INSTANTIATE_TEST_SUITE_P(Rows, MapPath, ::testing::ValuesIn(map_rows), row_name());

// Times as seconds since 1970 with TZ=UTC.
time_t utc(int year, int month, int day, int hour, int minute)
{
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so December 2024 is stored as 124 and
    // 11.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // timegm ignores TZ. The row tables call this during static initialisation, before any SetUp
    // has set the zone.
    return timegm(&t);
}

struct LineRow {
    const char *name;
    mode_t mode;
    nlink_t links;
    long long size;
    time_t mtime;
    const char *target;
    const char *expected;
};

// Pins the zone to UTC so that the hours in the expected lines equal those given to utc(). tzset
// makes the C library read the changed variable.
class ListingLine : public ::testing::TestWithParam<LineRow> {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Passed in as the current time, so that the choice between clock time and year does not depend on
// the day the test runs.
const time_t now_2026 = 1797000000; // Dec 2026

// Rows dated 2026 share the year of now_2026 and show the time; the others show the year, with an
// extra blank that keeps the column as wide as "05:06". Owner and group are padded to eight
// characters, while the size is not padded.
const LineRow line_rows[] = {
    {"regular file this year", S_IFREG | 0644, 1, 5, utc(2026, 3, 4, 5, 6), nullptr,
     "-rw-r--r--   1 1000     100      5 Mar  4 05:06 f\r\n"},
    {"directory other year", S_IFDIR | 0755, 12, 4096, utc(2020, 6, 15, 0, 0), nullptr,
     "drwxr-xr-x  12 1000     100      4096 Jun 15  2020 f\r\n"},
    {"no set-id or sticky letters", S_IFREG | 07777, 1, 0, utc(2026, 1, 1, 0, 0), nullptr,
     "-rwxrwxrwx   1 1000     100      0 Jan  1 00:00 f\r\n"},
    {"other file types show a dash", S_IFIFO | 0600, 1, 0, utc(2026, 1, 1, 0, 0), nullptr,
     "-rw-------   1 1000     100      0 Jan  1 00:00 f\r\n"},
    {"link shows its target", S_IFLNK | 0777, 1, 3, utc(2026, 1, 1, 0, 0), "../out",
     "lrwxrwxrwx   1 1000     100      3 Jan  1 00:00 f -> ../out\r\n"},
    {"size above 32 bits", S_IFREG | 0600, 1, 5000000000LL, utc(2026, 1, 1, 0, 0), nullptr,
     "-rw-------   1 1000     100      5000000000 Jan  1 00:00 f\r\n"},
    // 31 December 2024 lies in week 1 of 2025; the calendar year is shown.
    {"last day of a year in next year's first week", S_IFREG | 0644, 1, 1,
     utc(2024, 12, 31, 12, 0), nullptr, "-rw-r--r--   1 1000     100      1 Dec 31  2024 f\r\n"},
};

TEST_P(ListingLine, Formats)
{
    const LineRow &row = GetParam();
    struct stat st {};
    st.st_mode = row.mode;
    st.st_nlink = row.links;
    // No id files are open in these rows, so the two ids appear as numbers.
    st.st_uid = 1000;
    st.st_gid = 100;
    st.st_size = row.size;
    st.st_mtime = row.mtime;
    char line[512];
    format_listing_line(line, sizeof line, "f", st, row.target, now_2026);
    EXPECT_STREQ(line, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListingLine, ::testing::ValuesIn(line_rows), row_name());

TEST(ListingNames, FromTheOpenFilesCutToEight)
{
    FILE *pw = stream_of("averyveryverylongname:x:1000:100::/home:/bin/sh\n");
    FILE *gr = stream_of("staff:x:100:\n");
    ASSERT_TRUE(pw && gr);
    // The formatter finds names through these globals. They must be null again before the streams
    // are closed, or a later listing would read a closed file.
    passwdfile = pw;
    groupfile = gr;
    struct stat st {};
    st.st_mode = S_IFREG | 0600;
    st.st_nlink = 1;
    st.st_uid = 1000;
    st.st_gid = 100;
    st.st_mtime = now_2026;
    char line[512];
    format_listing_line(line, sizeof line, "f", st, nullptr, now_2026);
    passwdfile = groupfile = nullptr;
    fclose(pw);
    fclose(gr);
    // The first 33 characters end with the blank after the group column: 10 for the mode, 5 for
    // the link count, and 9 each for owner and group. Size and date are left out.
    EXPECT_EQ(std::string(line).substr(0, 33), "-rw-------   1 averyver staff    ");
}

TEST(Mdtm, IsUtcWhateverTheZone)
{
    // Tokyo is nine hours ahead of UTC, so a reply in local time would read 20240101085958 and
    // differ even in the year.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    char reply[64];
    // utc() takes no seconds, so 58 are added to 23:59:00.
    format_mdtm(reply, sizeof reply, utc(2023, 12, 31, 23, 59) + 58);
    EXPECT_STREQ(reply, "213 20231231235958");
    setenv("TZ", "UTC", 1);
    tzset();
}

// An expected value of -1 means that the lookup finds no entry.
struct IdRow {
    const char *name;
    const char *lookup;
    int expected;
};

// The tricky lines of an id file, and what a name lookup finds in them.
const char id_file[] =
    "#root:x:7:7::/:/bin/sh\n"
    "root:x:0:0:The Admin:/root:/bin/sh\n"
    "  indented:x:5:5::/:/bin/sh\n"
    "spaced name:x:9:9::/:/bin/sh\n"
    "nocolon\n"
    "\n"
    "abcdefghijklmnopqrstuvwxyz1234:x:30:30::/:/bin/sh\n"
    "abcdefghijklmnopqrstuvwxyz123:x:29:29::/:/bin/sh\n"
    "dup:x:11:11::/:/bin/sh\n"
    "dup:x:12:12::/:/bin/sh\n";

// The length limit falls between the two alphabet names: 26 letters and "1234" make 30 characters
// and are skipped, one character less is found. The first "dup" line wins, so the answer is 11 and
// not 12.
const IdRow id_rows[] = {
    {"plain entry", "root", 0},
    {"comment skipped", "#root", -1},
    {"leading blanks skipped", "indented", 5},
    {"first word only", "spaced", -1},
    {"thirty-character names skipped", "abcdefghijklmnopqrstuvwxyz1234", -1},
    {"twenty-nine characters kept", "abcdefghijklmnopqrstuvwxyz123", 29},
    {"first entry wins", "dup", 11},
    {"case matters", "ROOT", -1},
    {"missing", "nobody-here", -1},
};

class IdFile : public ::testing::TestWithParam<IdRow> {};

TEST_P(IdFile, Name)
{
    FILE *f = stream_of(id_file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mygetpwnam(GetParam().lookup, f), GetParam().expected);
    fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Rows, IdFile, ::testing::ValuesIn(id_rows), row_name());

TEST(IdLookup, NumberToName)
{
    FILE *f = stream_of(id_file);
    ASSERT_NE(f, nullptr);
    char buffer[32];
    EXPECT_STREQ(mygetpwuid(12, f, buffer), "dup");
    // Id 12 stands on the last line and id 5 on the third, so each lookup has to start again from
    // the top of the stream.
    EXPECT_STREQ(mygetpwuid(5, f, buffer), "indented");
    // An unknown number, or no file at all, gives the number itself as text. The opposite lookup
    // has no such fallback and returns -1.
    EXPECT_STREQ(mygetpwuid(4242, f, buffer), "4242");
    EXPECT_STREQ(mygetpwuid(77, nullptr, buffer), "77");
    EXPECT_EQ(mygetpwnam("root", nullptr), -1);
    fclose(f);
}

} // namespace

#include "config.h"

namespace {

// A leading "@" in expected stands for the fixture directory, whose name is known only at run
// time.
struct ListRow {
    const char *name;
    const char *options;  // lines of the global block
    const char *pattern;  // below the fixture directory; "" is the directory itself
    int long_format;
    const char *expected; // names only: the output; long: the last field of each line, one a line
};

// In HIDE_GROUP the number 0 is ignored, but a group name that resolves to 0 is not.
// "0,no-such-group,root" therefore hides everything of group 0 and leaves only grp.txt, which
// belongs to group 3000000000.
const ListRow list_rows[] = {
    {"directory names sorted", "", "", 0, "a.txt\r\nb.txt\r\ngrp.txt\r\nsub\r\n"},
    {"dot entries after the others", "SHOW_HIDDEN_FILES=\"yes\"", "", 0,
     "a.txt\r\nb.txt\r\ngrp.txt\r\nsub\r\n.\r\n..\r\n.hidden\r\n"},
    // A group id above 2^31, which a 32-bit long cannot hold.
    {"hidden group by number", "HIDE_GROUP=\"3000000000\"", "", 0, "a.txt\r\nb.txt\r\nsub\r\n"},
    {"hidden group by name", "HIDE_GROUP=\"0,no-such-group,root\"", "", 0, "grp.txt\r\n"},
    {"zero hides nothing", "HIDE_GROUP=\"0\"", "", 0, "a.txt\r\nb.txt\r\ngrp.txt\r\nsub\r\n"},
    {"pattern gives bare names", "", "/*.txt", 0, "a.txt\r\nb.txt\r\ngrp.txt\r\n"},
    {"dot pattern writes nothing", "SHOW_HIDDEN_FILES=\"yes\"", "/.*", 0, ""},
    {"no match writes nothing", "", "/*.none", 0, ""},
    {"long directory lines carry plain names", "", "", 1, "a.txt\nb.txt\ngrp.txt\nsub\n"},
    {"long pattern lines carry the paths", "", "/b*", 1, "@/b.txt\n"},
};

// Gives each row a new directory with four files and one subdirectory. dir stays empty until the
// directory exists, which tells TearDown whether there is anything to remove.
class DirList : public ::testing::TestWithParam<ListRow> {
protected:
    std::string dir;
    std::string conf;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give a file another group";
        // mkdtemp writes the final name into its argument, so this has to be a writable array.
        char templ[] = "/tmp/dirlist-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        for (const char *name : {"a.txt", "b.txt", "grp.txt", ".hidden"}) {
            ASSERT_NO_FATAL_FAILURE(write_file(dir + "/" + name, ""));
        }
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(chown((dir + "/grp.txt").c_str(), 0, 3000000000u), 0);
        // The configuration lies beside the directory, not in it, so it never appears in the
        // listing.
        conf = dir + ".conf";
        wharfd_cwd_init();
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when nothing has been created.
        if (dir.empty())
            return;
        EXPECT_TRUE(remove_tree(dir)) << dir;
        EXPECT_TRUE(remove_tree(conf)) << conf;
    }
};

TEST_P(DirList, Lists)
{
    const ListRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(write_file(conf, std::string("global {\n") + row.options + "\n}\n"));
    // The order matters: the reset drops the previous row's options, configpath must be set before
    // config_init reads the file, and hidegroups_init comes last because it works from the options
    // just loaded.
    config_reset();
    configpath = const_cast<char *>(conf.c_str());
    config_init();
    hidegroups_init();

    char before[512], after[512];
    // The working directory is compared before and after, since dirlist has to leave it as it
    // found it.
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    dirlist((dir + row.pattern).c_str(), out, row.long_format);
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);

    // The same stream was just written, and stdio needs a reposition between writing and reading.
    rewind(out);
    std::string got;
    char line[1024];
    while (fgets(line, sizeof line, out)) {
        // Short listings are compared as written, line ends included.
        if (!row.long_format) {
            got += line;
            continue;
        }
        std::string l = line;
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
        l.resize(l.size() - 2);
        // Dates and owners vary between runs, so only the text after the last blank is kept. This
        // works because no fixture name contains a blank.
        got += l.substr(l.rfind(' ') + 1) + "\n";
    }
    fclose(out);
    std::string expected = row.expected;
    if (!expected.empty() && expected[0] == '@')
        expected = dir + expected.substr(1);
    EXPECT_EQ(got, expected);

    // configpath points into the fixture's conf string, which is gone after this test, so it must
    // not stay set. The hidden groups are worked out again from the emptied configuration.
    config_reset();
    configpath = nullptr;
    hidegroups_init();
}

INSTANTIATE_TEST_SUITE_P(Rows, DirList, ::testing::ValuesIn(list_rows), row_name());

} // namespace

namespace {

// Entries the session's user cannot read are left out unless
// SHOW_NONREADABLE_FILES is "yes"; the check must use the session's identity.
TEST(DirListUnreadable, HiddenUnlessAsked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to list as another user";
    char templ[] = "/tmp/dirlist-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string dir = templ;
    // mkdtemp makes the directory with mode 0700, which would keep user 65534 from listing it at
    // all.
    ASSERT_EQ(chmod(templ, 0755), 0);
    for (auto [name, mode] : {std::pair{"open", 0644}, std::pair{"private", 0600}}) {
        std::string path = dir + "/" + name;
        ASSERT_NO_FATAL_FAILURE(write_file(path, ""));
        // Set explicitly, so that the umask has no say in who can read the file.
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    }
    const struct {
        const char *options;
        const char *expected;
    } rows[] = {
        {"", "open\r\n"},
        {"SHOW_NONREADABLE_FILES=\"yes\"", "open\r\nprivate\r\n"},
    };
    for (const auto &row : rows) {
        std::string conf = dir + ".conf";
        ASSERT_NO_FATAL_FAILURE(write_file(conf, std::string("global {\n") + row.options + "\n}\n"));
        config_reset();
        configpath = const_cast<char *>(conf.c_str());
        config_init();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The identity changes in a child, so the parent stays root for the next row and for the
        // removal.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            FILE *out = fdopen(fds[1], "w");
            // The group goes first: once the effective user is no longer root, setegid would be
            // refused. The real user id stays 0, so a check made with the real id would wrongly
            // list "private".
            if (!out || setegid(65534) != 0 || seteuid(65534) != 0)
                _exit(2);
            dirlist(dir.c_str(), out, 0);
            // fclose flushes the listing into the pipe. The _exit after it skips the test
            // framework's exit handlers and the stdio buffers inherited from the parent.
            fclose(out);
            _exit(0);
        }
        // While the parent holds a write end, the pipe never reaches end of file.
        close(fds[1]);
        // Read before waiting: a child blocked on a full pipe would never exit.
        std::string got = read_fd(fds[0]);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(got, row.expected) << row.options;
        unlink(conf.c_str());
    }
    config_reset();
    configpath = nullptr;
    ASSERT_TRUE(remove_tree(dir)) << dir;
}

} // namespace
