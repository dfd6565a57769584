// Unit tests of the file tree helpers: modes, mode strings, path folding, copy/remove/walk on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "lib/libkx.h"
#include "tests/unit/testutil.h"

namespace {

// One row per mode text: the test parses `text` on top of `in` with the process umask set to
// `umask_value`, then compares both the result code and the mode. `ok` is 1 for a text that parses
// and 0 for one that is refused.
struct ParseModeRow {
    const char *name;
    const char *text;
    mode_t in;
    mode_t umask_value;
    int ok;
    mode_t out;  // expected mode; the input when the text is invalid
};

// Refused rows expect the input mode back even when an earlier clause was valid: "u+x,g" leaves
// 0644, not 0744. A clause without a who letter acts only on bits the umask lets through: "-w" on
// 0666 under 022 takes away 0222 & ~022 = 0200 and gives 0466, while under umask 0 it takes away
// all of 0222 and gives 0444.
const ParseModeRow parse_mode_rows[] = {
    {"clauses in turn", "u+x,go-w", 0644, 022, 1, 0744},
    {"equals replaces", "a=r", 0644, 022, 1, 0444},
    {"copy from another class", "g=u", 0740, 022, 1, 0770},
    {"X on a plain file without x", "+X", S_IFREG | 0644, 022, 1, S_IFREG | 0644},
    {"X on a directory", "+X", S_IFDIR | 0644, 022, 1, S_IFDIR | 0755},
    {"X on a file with some x", "a+X", S_IFREG | 0744, 022, 1, S_IFREG | 0755},
    {"octal", "777", 0644, 022, 1, 0777},
    {"octal keeps the type", "600", S_IFREG | 0644, 022, 1, S_IFREG | 0600},
    {"octal at the limit", "07777", 0, 022, 1, 07777},
    {"octal too large", "10000", 0644, 022, 0, 0644},
    {"not an octal digit", "8", 0644, 022, 0, 0644},
    {"octal with junk", "75x", 0644, 022, 0, 0644},
    {"who letter alone", "u", 0644, 022, 0, 0644},
    {"who letter at the end", "u+x,g", 0644, 022, 0, 0644},
    {"trailing comma", "u+x,", 0644, 022, 0, 0644},
    {"unknown permission", "u+z", 0644, 022, 0, 0644},
    {"copy letter then permission", "g=ur", 0644, 022, 0, 0644},
    {"no who is limited by the umask", "-w", 0666, 022, 1, 0466},
    {"no who with an empty umask", "-w", 0666, 0, 1, 0444},
    {"equals without who clears all", "=r", 07777, 022, 1, 0444},
    {"several actions in one clause", "a+rwx-w", 0, 022, 1, 0555},
    {"emptying a class", "u=rwx,g=rx,o=", 0777, 022, 1, 0750},
    {"set-user-id", "u+s", 0755, 022, 1, 04755},
    {"set-group-id removed", "g-s", 02755, 022, 1, 0755},
    {"sticky without who", "+t", 0777, 0, 1, 01777},
};

class ParseMode : public ::testing::TestWithParam<ParseModeRow> {};

TEST_P(ParseMode, Row)
{
    const ParseModeRow &row = GetParam();
    // kx_parse_mode has no umask parameter, so the row's value is installed for the whole process
    // and put back right after the call, before anything else can create files under it.
    mode_t saved = umask(row.umask_value);
    mode_t mode = row.in;
    int ok = kx_parse_mode(row.text, &mode);
    umask(saved);
    EXPECT_EQ(ok, row.ok) << row.text;
    EXPECT_EQ(mode, row.out) << std::oct << "text " << row.text << " got 0" << mode;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseMode, ::testing::ValuesIn(parse_mode_rows), row_name());

// A special bit shares its column with the execute bit: lower case means both are set, a capital
// means the special bit stands without execute. So 01644 ends in "T", 07777 ends in "t", and 02644
// shows "S" in the group's column. A mode with no type bits starts with "?".
TEST(ModeString, AllTypesAndSpecialBits)
{
    struct {
        mode_t mode;
        const char *text;
    } rows[] = {
        {S_IFDIR | 04755, "drwsr-xr-x"},  {S_IFREG | 01644, "-rw-r--r-T"},
        {S_IFREG | 02644, "-rw-r-Sr--"},  {S_IFREG | 07777, "-rwsrwsrwt"},
        {S_IFLNK | 0777, "lrwxrwxrwx"},   {S_IFIFO | 0600, "prw-------"},
        {S_IFCHR | 0620, "crw--w----"},   {S_IFBLK | 0660, "brw-rw----"},
        {S_IFSOCK | 0755, "srwxr-xr-x"},  {0, "?---------"},
    };
    for (const auto &row : rows)
        EXPECT_STREQ(kx_mode_string(row.mode), row.text) << std::oct << row.mode;
}

// Repeated slashes, "." and a trailing slash vanish, and ".." cancels the component before it: in
// "/a//b/./c/../d/" the "c/.." pair drops out and leaves "/a/b/d". At the root ".." has nothing to
// cancel and stays at "/". Names that merely begin with dots, such as "..c" and "...", are
// ordinary components.
TEST(SimplifyPath, FoldsComponents)
{
    struct {
        const char *in, *out;
    } rows[] = {
        {"/a//b/./c/../d/", "/a/b/d"}, {"/..", "/"},   {"/../a", "/a"},
        {"///", "/"},                  {"/", "/"},     {"/a/b/../../..", "/"},
        {"/a/.b/..c/...", "/a/.b/..c/..."},
    };
    for (const auto &row : rows) {
        // The result is heap memory that the caller frees.
        char *s = kx_simplify_path(row.in);
        EXPECT_STREQ(s, row.out) << row.in;
        free(s);
    }
}

// A private scratch directory that the test works in and removes afterwards.
class Scratch : public ::testing::Test {
public:
    // Shared by all tests in the process and public so that RemoveScratchDirs can read it once
    // they have finished.
    static std::vector<std::string> &leftovers()
    {
        static std::vector<std::string> dirs;
        return dirs;
    }

protected:
    // The old directory must be saved before the chdir, since the tests then use relative paths
    // only. The fixed umask of 022 makes the modes expected in the tests independent of the
    // caller's environment.
    void SetUp() override
    {
        char tmpl[] = "/tmp/kxft-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(oldcwd, sizeof oldcwd), nullptr);
        ASSERT_EQ(chdir(tmpl), 0);
        saved_umask = umask(022);
    }
    // Some tests change the umask and leave it changed, so the value from before SetUp is restored
    // here for the tests that follow.
    void TearDown() override
    {
        umask(saved_umask);
        ASSERT_EQ(chdir(oldcwd), 0);
        // The inode table of copy_file lives as long as the process: removing a
        // tree now would let a later test's directory reuse a recorded inode.
        leftovers().push_back(dir);
    }
    static void put(const char *path, const char *text) { write_file(path, text, 0644); }
    static std::string get(const char *path) { return read_file(path, "<missing>"); }
    // Runs fn with standard input coming from `answer`, and returns what it wrote on standard error.
    template <class F>
    static std::string with_answer(const char *answer, F fn)
    {
        put(".answer", answer);
        int fd = open(".answer", O_RDONLY);
        // ASSERT macros need a function returning void, so a failed open is recorded here and the
        // check below skips `fn`; the caller then gets an empty string.
        EXPECT_GE(fd, 0);
        std::string err;
        if (fd >= 0) {
            with_stdin(fd, [&] { err = capture_fds({2}, fn); });
            close(fd);
        }
        return err;
    }
    std::string dir;
    char oldcwd[PATH_MAX];
    mode_t saved_umask = 0;
};

// The expected prefix comes from realpath, not `dir`, because /tmp may itself be reached through a
// symbolic link.
TEST_F(Scratch, SimplifyRelativeJoinsTheCurrentDirectory)
{
    char *s = kx_simplify_path("x/./y/../z/");
    char *real = realpath(".", nullptr);
    EXPECT_EQ(std::string(s), std::string(real) + "/x/z");
    free(s);
    free(real);
}

// While copying "a", the walk comes upon "a/sub/copy", the directory the copy itself has created.
// It must leave that one out, or the copy would feed on its own output without end. The result is
// -1 although everything else, such as "a/f", is still copied.
TEST_F(Scratch, CopyIntoOwnSubdirectoryStopsOneLevelDown)
{
    ASSERT_EQ(mkdir("a", 0755), 0);
    ASSERT_EQ(mkdir("a/sub", 0755), 0);
    put("a/f", "data");
    ::testing::internal::CaptureStderr();
    int r = copy_file("a", "a/sub/copy", FILE_RECURSIVE);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_NE(err.find("recursion detected, omitting directory 'a/sub/copy'"), std::string::npos) << err;
    EXPECT_EQ(get("a/sub/copy/f"), "data");
    struct stat st;
    EXPECT_NE(lstat("a/sub/copy/sub/copy/sub", &st), 0) << "went deeper than one level";
}

// Identity goes by inode, not by name: "hard" is a second name for "f". Opening it for truncation
// would empty the source before a byte was read, so the content is checked at the end.
TEST_F(Scratch, CopyOntoItselfIsRefused)
{
    put("f", "keep");
    ASSERT_EQ(link("f", "hard"), 0);
    for (const char *dest : {"f", "hard"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(copy_file("f", dest, FILE_FORCE), -1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("'f' and '" + std::string(dest) + "' are the same file"), std::string::npos) << err;
    }
    EXPECT_EQ(get("f"), "keep");
}

TEST_F(Scratch, RefusedOverwriteKeepsDestination)
{
    put("src", "new");
    put("dst", "old");
    // A value copy_file is not expected to return, so a run in which the lambda was never called
    // cannot pass for success.
    int r = 99;
    // A refusal is not an error: the result is 0 as with a real copy, and only the content of
    // "dst" tells them apart. Blanks before the answer are ignored.
    std::string err = with_answer("  no\n", [&] { r = copy_file("src", "dst", FILE_INTERACTIVE); });
    EXPECT_EQ(r, 0);
    EXPECT_NE(err.find(": overwrite 'dst'? "), std::string::npos) << err;
    EXPECT_EQ(get("dst"), "old");
    err = with_answer(" y\n", [&] { r = copy_file("src", "dst", FILE_INTERACTIVE); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(get("dst"), "new");
}

TEST_F(Scratch, SymlinkSourceCopiedAsLinkOrAsFile)
{
    put("target", "content");
    ASSERT_EQ(symlink("target", "link"), 0);
    ASSERT_EQ(copy_file("link", "as_link", 0), 0);
    char buf[64] = {};
    // readlink returns the length, 6 for "target", and adds no terminator; the zeroed buffer and
    // the byte held back supply it.
    ASSERT_EQ(readlink("as_link", buf, sizeof buf - 1), 6);
    EXPECT_STREQ(buf, "target");
    ASSERT_EQ(copy_file("link", "as_file", FILE_DEREFERENCE), 0);
    struct stat st;
    ASSERT_EQ(lstat("as_file", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(get("as_file"), "content");
}

TEST_F(Scratch, ExistingDestinationLinkIsReplacedNotWrittenThrough)
{
    put("src", "new");
    put("outside", "untouched");
    ASSERT_EQ(symlink("outside", "dst"), 0);
    ASSERT_EQ(copy_file("src", "dst", FILE_FORCE), 0);
    struct stat st;
    // lstat looks at "dst" itself; stat would follow a link that had been left in place and report
    // a regular file all the same.
    ASSERT_EQ(lstat("dst", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(get("dst"), "new");
    EXPECT_EQ(get("outside"), "untouched");
}

TEST_F(Scratch, ForcedCopyTruncatesInPlace)
{
    // Overwriting keeps the destination's inode, so its other names see the new data.
    put("src", "fresh");
    // The old text is longer on purpose: without truncation the result would be "freshlonger old
    // text".
    put("dst", "much longer old text");
    ASSERT_EQ(link("dst", "other_name"), 0);
    ASSERT_EQ(copy_file("src", "dst", FILE_FORCE), 0);
    EXPECT_EQ(get("other_name"), "fresh");
}

// The fifo must be recreated, not read, since opening one for reading waits for a writer. The
// link's target does not exist, so it can only be copied as a link.
TEST_F(Scratch, PreserveKeepsTimesAndModeAndTreeKeepsSpecialFiles)
{
    ASSERT_EQ(mkdir("t", 0750), 0);
    put("t/f", "x");
    ASSERT_EQ(chmod("t/f", 04711), 0);
    // The first entry is the access time, the second the modification time; only the second is
    // checked below.
    struct timeval tv[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimes("t/f", tv), 0);
    ASSERT_EQ(mkfifo("t/fifo", 0640), 0);
    ASSERT_EQ(symlink("dangling", "t/ln"), 0);
    ASSERT_EQ(copy_file("t", "c", FILE_RECURSIVE | FILE_PRESERVE), 0);
    struct stat st;
    ASSERT_EQ(stat("c/f", &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
    // The set-user-id bit is the delicate one: writing to a file or changing its owner can clear
    // it, so it survives only when the mode is set after such steps.
    EXPECT_EQ(st.st_mode & 07777, 04711u);
    ASSERT_EQ(stat("c", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(lstat("c/fifo", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char buf[32] = {};
    ASSERT_EQ(readlink("c/ln", buf, sizeof buf - 1), 8);
    EXPECT_STREQ(buf, "dangling");
}

TEST_F(Scratch, CopyWithoutPreserveAppliesTheUmask)
{
    ASSERT_EQ(mkdir("d", 0777), 0);
    // mkdir was subject to the umask of 022 and gave 0755, so the full mode needs a chmod.
    ASSERT_EQ(chmod("d", 0777), 0);
    put("d/f", "");
    ASSERT_EQ(chmod("d/f", 0666), 0);
    // From here 0777 & ~027 gives 0750 for the directory and 0666 & ~027 gives 0640 for the file.
    // TearDown undoes the change.
    umask(027);
    ASSERT_EQ(copy_file("d", "e", FILE_RECURSIVE), 0);
    struct stat st;
    ASSERT_EQ(stat("e", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(stat("e/f", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// With FILE_FORCE a missing file counts as success and prints nothing; without it the result is -1
// with a message. A directory is refused unless FILE_RECURSIVE is given.
TEST_F(Scratch, RemoveMissingAndTrees)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(remove_file("nothing", FILE_FORCE), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(remove_file("nothing", 0), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot remove 'nothing'"), std::string::npos);

    ASSERT_EQ(mkdir("tree", 0755), 0);
    ASSERT_EQ(mkdir("tree/sub", 0755), 0);
    put("tree/sub/f", "");
    put("keep", "k");
    // The link leads out of the tree to "keep", so the last check shows that removal deletes the
    // link and does not follow it.
    ASSERT_EQ(symlink("../../keep", "tree/sub/ln"), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(remove_file("tree", 0), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("tree: is a directory"), std::string::npos);
    EXPECT_EQ(remove_file("tree", FILE_RECURSIVE | FILE_FORCE), 0);
    struct stat st;
    EXPECT_NE(lstat("tree", &st), 0);
    EXPECT_EQ(get("keep"), "k");
}

TEST_F(Scratch, MakeDirectoryWithParents)
{
    char path[] = "a//b/c";
    // A mode of -1 asks for the default: 0777 less the umask of 022, which is 0755 for each level.
    ASSERT_EQ(kx_make_directory(path, -1, FILE_RECURSIVE), 0);
    struct stat st;
    for (const char *p : {"a", "a/b", "a/b/c"}) {
        ASSERT_EQ(stat(p, &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
    }
    ASSERT_EQ(chmod("a/b/c", 0700), 0);
    EXPECT_EQ(kx_make_directory(path, 0777, FILE_RECURSIVE), 0);
    ASSERT_EQ(stat("a/b/c", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "an existing directory keeps its mode";

    // An explicit mode on the last one; parents stay usable even under a strict umask.
    umask(0777);
    EXPECT_EQ(kx_make_directory("p/q", 0750, FILE_RECURSIVE), 0);
    ASSERT_EQ(stat("p/q", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(stat("p", &st), 0);
    // The umask of 0777 would leave the parent with no permissions at all, and "q" could not be
    // made inside it. The owner's write and search bits, 0300, are therefore added, while the last
    // directory gets exactly the mode asked for.
    EXPECT_EQ(st.st_mode & 0700, 0300u);
    // Needed before the put below, which would otherwise create its file with mode 0.
    umask(022);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kx_make_directory("a", -1, 0), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot create directory 'a'"), std::string::npos);
    put("file", "");
    ::testing::internal::CaptureStderr();
    // The message names the component that failed, "file", not the whole path.
    EXPECT_EQ(kx_make_directory("file/x", -1, FILE_RECURSIVE), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot create directory 'file'"), std::string::npos);
}

// Log of the callbacks in call order. They are plain functions and cannot capture a local, so it
// is shared, and each walk must clear it first.
std::vector<std::string> visits;

int note_file(const char *path, struct stat *, void *, int depth)
{
    visits.push_back("f:" + std::string(path) + "@" + std::to_string(depth));
    return 1;
}

// `data` is null or the path of a directory to skip. Returning 2 keeps the walk out of that
// directory but does not make it fail; 1 carries on as usual.
int note_dir(const char *path, struct stat *, void *data, int depth)
{
    visits.push_back("d:" + std::string(path) + "@" + std::to_string(depth));
    const char *skip = static_cast<const char *>(data);
    return (skip && strcmp(path, skip) == 0) ? 2 : 1;
}

TEST_F(Scratch, WalkOrderSkipAndLinks)
{
    ASSERT_EQ(mkdir("w", 0755), 0);
    ASSERT_EQ(mkdir("w/s", 0755), 0);
    put("w/s/f", "");
    ASSERT_EQ(symlink("s", "w/ln"), 0);

    // The order of entries within a directory is up to the file system, so whole lists are
    // compared sorted and only the first or last visit is checked by position. "d:w/s@1" sorts
    // before "d:w@0" because "/" comes before "@".
    auto sorted = [] {
        std::vector<std::string> v = visits;
        std::sort(v.begin(), v.end());
        return v;
    };
    visits.clear();
    EXPECT_EQ(recursive_action("w", WALK_RECURSE, note_file, note_dir, nullptr, 0), 1);
    EXPECT_EQ(visits.front(), "d:w@0") << "a directory comes before its contents";
    EXPECT_EQ(sorted(), (std::vector<std::string>{"d:w/s@1", "d:w@0", "f:w/ln@1", "f:w/s/f@2"}));

    visits.clear();
    EXPECT_EQ(recursive_action("w", WALK_RECURSE | WALK_DEPTH_FIRST, note_file, note_dir, nullptr, 0), 1);
    EXPECT_EQ(visits.back(), "d:w@0") << "depth first: a directory after its contents";

    visits.clear();
    // An array rather than a literal, because the walk takes its data as a non-const pointer.
    char skip[] = "w/s";
    EXPECT_EQ(recursive_action("w", WALK_RECURSE, note_file, note_dir, skip, 0), 1);
    EXPECT_EQ(sorted(), (std::vector<std::string>{"d:w/s@1", "d:w@0", "f:w/ln@1"}));

    visits.clear();
    // WALK_FOLLOW_TOP follows a link given as the starting point, and paths are still reported
    // under the link's name. In the walks above, without that flag, "w/ln" went to note_file.
    EXPECT_EQ(recursive_action("w/ln", WALK_RECURSE | WALK_FOLLOW_TOP, note_file, note_dir, nullptr, 0), 1);
    EXPECT_EQ(sorted(), (std::vector<std::string>{"d:w/ln@0", "f:w/ln/f@1"}));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(recursive_action("none", WALK_RECURSE, note_file, note_dir, nullptr, 0), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("none: No such file or directory"), std::string::npos);
}

TEST(InodeTable, FindsByDeviceAndInode)
{
    struct stat a = {}, b = {};
    a.st_ino = 5;
    a.st_dev = 1;
    b.st_ino = 5 + 311;  // same bucket
    b.st_dev = 1;
    EXPECT_EQ(is_in_ino_dev_hashtable(&b), nullptr);
    add_to_ino_dev_hashtable(&a, "first");
    add_to_ino_dev_hashtable(&b, nullptr);
    EXPECT_STREQ(is_in_ino_dev_hashtable(&a), "first");
    // A null name is found again as an empty string, so that null can only mean "not recorded".
    EXPECT_STREQ(is_in_ino_dev_hashtable(&b), "");
    // The same inode number on another device is a different file.
    a.st_dev = 2;
    EXPECT_EQ(is_in_ino_dev_hashtable(&a), nullptr);
}

// Runs after the last test, when no later directory can reuse an inode recorded by copy_file and
// the working directory is back outside the trees.
class RemoveScratchDirs : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (const std::string &d : Scratch::leftovers())
            EXPECT_TRUE(remove_tree(d)) << d;
    }
};

// The initialiser registers the environment before main runs the tests. GoogleTest owns the object
// and deletes it, so it must not be deleted here.
const auto *const remove_scratch_dirs = ::testing::AddGlobalTestEnvironment(new RemoveScratchDirs);

}  // namespace
