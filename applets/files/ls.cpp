// ls: lists files and directory contents, unsorted, in a fixed 80-column layout.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "lib/libkx.h"

namespace {

// Turns the option letters into one word of flags, examines the operands, and prints them as
// records: non-directories first as one group, then the contents of each directory. The flags are
// settled in ls_main before anything is listed, and the listing functions only read them. Both
// operands and directory entries become entry records that go through show_group, which lays them
// out and calls list_single for the fields. A failure on one item is reported and remembered in
// exit_status while the rest is still listed.
enum : unsigned {
    LIST_INO = 0x1,
    LIST_BLOCKS = 0x2,
    LIST_MODEBITS = 0x4,
    LIST_NLINKS = 0x8,
    LIST_ID_NAME = 0x10,
    LIST_ID_NUMERIC = 0x20,
    LIST_SIZE = 0x80,
    LIST_DATE_TIME = 0x200,
    LIST_ID_CLEARED = 0x400,
    LIST_FILENAME = 0x800,
    LIST_SYMLINK = 0x1000,
    DISP_DIRNAME = 0x8000,
    DISP_HIDDEN = 0x10000,
    DISP_DOT = 0x20000,
    DISP_NOLIST = 0x40000,
    DISP_ROWS = 0x100000,
    // The style is a two-bit field, not separate flags: STYLE_SINGLE has the bits of both other
    // styles, so a test has to compare the value under STYLE_MASK.
    STYLE_COLUMNS = 0x200000,
    STYLE_LONG = 0x400000,
    STYLE_SINGLE = 0x600000,
    STYLE_MASK = 0x600000,
    FOLLOW_LINKS = 0x2000000,
};

// One word per letter of the option string, in its order.
constexpr char ls_options[] = "Cadil1gnsxAkL";
// A zero word makes its letter accepted without effect.
constexpr unsigned opt_flags[] = {
    STYLE_COLUMNS | LIST_FILENAME,  // C
    DISP_HIDDEN | DISP_DOT,         // a
    DISP_NOLIST,                    // d
    LIST_INO,                       // i
    STYLE_LONG | LIST_SYMLINK | LIST_FILENAME | LIST_DATE_TIME | LIST_SIZE | LIST_ID_NAME |
        LIST_NLINKS | LIST_MODEBITS | LIST_ID_CLEARED, // l
    STYLE_SINGLE | LIST_FILENAME,   // 1
    0,                              // g
    LIST_ID_NUMERIC,                // n
    LIST_BLOCKS,                    // s
    DISP_ROWS,                      // x
    DISP_HIDDEN,                    // A
    0,                              // k
    FOLLOW_LINKS,                   // L
};
// The size of ls_options includes its terminating null, hence the minus one.
static_assert(sizeof(opt_flags) / sizeof(opt_flags[0]) == sizeof(ls_options) - 1);

// Copies of a record share its pointers. Names read from a directory are heap strings freed by
// list_directory; operand names belong to argv and are not freed.
struct entry {
    char *name;       // display name
    const char *dir;  // directory it was read from, null for operands
    struct stat st;
};

unsigned ls_flags;
int exit_status;

// The path to read a link's target through.
char *entry_path(const entry &e)
{
    // Either way the result is a fresh string that the caller frees.
    return e.dir ? concat_path_file(e.dir, e.name) : xstrdup(e.name);
}

// Prints the fields of one record; returns the number of characters printed.
int list_single(const entry &e)
{
    int n = 0;
    const struct stat &st = e.st;
    if (ls_flags & LIST_INO)
        n += printf("%7llu ", static_cast<unsigned long long>(st.st_ino));
    // On Linux st_blocks counts 512-byte units; halving gives KiB, so 8 is shown as 4.
    if (ls_flags & LIST_BLOCKS)
        n += printf("%4lld ", static_cast<long long>(st.st_blocks) / 2);
    if (ls_flags & LIST_MODEBITS)
        n += printf("%-10s ", kx_mode_string(st.st_mode));
    if (ls_flags & LIST_NLINKS)
        n += printf("%4lu ", static_cast<unsigned long>(st.st_nlink));
    if (ls_flags & (LIST_ID_NAME | LIST_ID_NUMERIC))
        n += printf("%-8u %-8u", static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    if (ls_flags & LIST_SIZE) {
        // Device nodes show major and minor in place of a size. Both forms fill ten characters,
        // which keeps the names aligned.
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            n += printf("%4d, %3d ", static_cast<int>(major(st.st_rdev)),
                        static_cast<int>(minor(st.st_rdev)));
        else
            n += printf("%9lld ", static_cast<long long>(st.st_size));
    }
    if (ls_flags & LIST_FILENAME)
        n += printf("%s", e.name);
    if ((ls_flags & LIST_SYMLINK) && S_ISLNK(st.st_mode)) {
        char *path = entry_path(e);
        char *target = xmalloc_readlink_or_warn(path);
        free(path);
        if (target) {
            n += printf(" -> %s", target);
            free(target);
        }
    }
    return n;
}

// Prints a group; `group` holds the records in the order they were found, and
// they are shown newest first.
void show_group(const std::vector<entry> &group)
{
    size_t n = group.size();
    if (!n)
        return;
    // Position 0 is the record added last: with three records, positions 0, 1, 2 read group[2],
    // group[1], group[0].
    auto at = [&](size_t i) -> const entry & { return group[n - 1 - i]; };
    if ((ls_flags & STYLE_MASK) != STYLE_COLUMNS) {
        for (size_t i = 0; i < n; i++) {
            list_single(at(i));
            putchar('\n');
        }
        return;
    }
    size_t longest = 0;
    for (const entry &e : group) {
        size_t len = strlen(e.name);
        if (len > longest)
            longest = len;
    }
    // Two spaces separate columns. The additions below match list_single's "%7llu " and "%4lld ",
    // the only other fields that can appear in column style.
    size_t width = longest + 2;
    if (ls_flags & LIST_INO)
        width += 8;
    if (ls_flags & LIST_BLOCKS)
        width += 5;
    // A longest name of 10 gives width 12 and 80 / 12 = 6 columns; 14 names then need (14 + 5) / 6
    // = 3 rows. A name over 78 characters makes the division 0, which becomes one column.
    size_t columns = 80 / width;
    if (columns < 2)
        columns = 1;
    size_t rows = (n + columns - 1) / columns;
    for (size_t r = 0; r < rows; r++) {
        size_t col_pos = 0, printed = 0;
        bool first = true;
        for (size_t c = 0; c < columns; c++) {
            // By default names run down the columns: with 3 rows, row 0 shows positions 0, 3, 6
            // and so on. With -x they run across.
            size_t i = (ls_flags & DISP_ROWS) ? r * columns + c : c * rows + r;
            if (i >= n)
                continue;
            if (!first) {
                // Padding is added only before a further name, so lines have no trailing blanks. A
                // field wider than planned simply gets less or no padding.
                size_t start = col_pos + width;
                while (printed < start) {
                    putchar(' ');
                    printed++;
                }
                col_pos = start;
            }
            first = false;
            printed += list_single(at(i));
        }
        putchar('\n');
    }
}

bool examine(const char *path, struct stat *st, bool follow)
{
    return (follow ? stat(path, st) : lstat(path, st)) == 0;
}

void list_directory(const char *dirname)
{
    DIR *dir = warn_opendir(dirname);
    if (!dir) {
        exit_status = 1;
        return;
    }
    int dfd = dirfd(dir);
    int at_flags = (ls_flags & FOLLOW_LINKS) ? 0 : AT_SYMLINK_NOFOLLOW;
    std::vector<entry> group;
    errno = 0;
    while (struct dirent *d = readdir(dir)) {
        const char *name = d->d_name;
        if (name[0] == '.') {
            bool dot_or_dotdot = !name[1] || (name[1] == '.' && !name[2]);
            if (!(ls_flags & DISP_HIDDEN))
                continue;
            // -A sets DISP_HIDDEN alone, so "." and ".." are still left out; -a sets DISP_DOT as
            // well.
            if (dot_or_dotdot && !(ls_flags & DISP_DOT))
                continue;
        }
        entry e;
        if (fstatat(dfd, name, &e.st, at_flags) != 0) {
            char *path = concat_path_file(dirname, name);
            kx_simple_perror_msg(path);
            free(path);
            exit_status = 1;
            continue;
        }
        // The name inside d may be overwritten by the next readdir, so it is copied.
        e.name = xstrdup(name);
        e.dir = dirname;
        group.push_back(e);
    }
    show_group(group);
    for (entry &e : group)
        free(e.name);
    closedir(dir);
}

}  // namespace

int ls_main(int argc, char **argv)
{
    (void)argc;
    unsigned opt = getopt32(argv, ls_options);
    argv += optind;

    ls_flags = LIST_FILENAME;
    // Table order decides between styles, not the order typed: -1 comes after l in the table, so
    // both -l1 and -1l end in single style.
    for (unsigned i = 0; i < sizeof(opt_flags) / sizeof(opt_flags[0]); i++) {
        if (!(opt & (1u << i)))
            continue;
        unsigned word = opt_flags[i];
        if (word & STYLE_MASK)
            ls_flags &= ~STYLE_MASK;
        if (word & DISP_ROWS)
            ls_flags &= ~0x1f8000u;
        ls_flags |= word;
    }
    if ((ls_flags & STYLE_MASK) != STYLE_LONG)
        ls_flags &= ~(LIST_ID_NAME | LIST_ID_NUMERIC | LIST_ID_CLEARED);
    if (!(ls_flags & STYLE_MASK))
        ls_flags |= isatty(STDOUT_FILENO) ? STYLE_COLUMNS : STYLE_SINGLE;

    static char dot[] = ".";
    static char *only_dot[] = {dot, nullptr};
    if (!argv[0])
        argv = only_dot;
    else if (argv[1])
        ls_flags |= DISP_DIRNAME;

    // A big buffer: a listing of a large directory is one long stream of lines.
    static char outbuf[16384];
    // This has to precede any output, and the buffer is static because stdout uses it until the
    // final flush.
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);

    // In column style a link to a directory named as an operand is listed as that directory; in
    // the other styles the link itself is shown unless -L is given.
    bool follow = (ls_flags & STYLE_MASK) == STYLE_COLUMNS || (ls_flags & FOLLOW_LINKS);
    std::vector<entry> operands;
    for (; *argv; argv++) {
        entry e;
        if (!examine(*argv, &e.st, follow)) {
            kx_simple_perror_msg(*argv);
            exit_status = 1;
            continue;
        }
        e.name = *argv;
        e.dir = nullptr;
        operands.push_back(e);
    }

    if (ls_flags & DISP_NOLIST) {
        show_group(operands);
        fflush_stdout_and_exit(exit_status);
    }

    std::vector<entry> files, dirs;
    for (const entry &e : operands)
        (S_ISDIR(e.st.st_mode) ? dirs : files).push_back(e);
    show_group(files);
    bool output_before = !files.empty();
    // Walking backwards matches the reversed order of show_group. The test comes before the
    // decrement, so the unsigned index ends cleanly at 0 and an empty list is skipped.
    for (size_t i = dirs.size(); i-- > 0;) {
        if (ls_flags & DISP_DIRNAME) {
            if (output_before)
                putchar('\n');
            printf("%s:\n", dirs[i].name);
        }
        output_before = true;
        list_directory(dirs[i].name);
    }
    fflush_stdout_and_exit(exit_status);
}
