// test, [ and [[: evaluate a conditional expression given as arguments; exit 0 (true), 1 (false) or 2 (error).
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/libkx.h"

namespace {

// Evaluates a shell-style condition by recursive descent over the argument words and turns the
// result into an exit status. test_main strips the closing bracket, answers the short forms
// directly and hands the rest to parse_or, which descends through parse_and and parse_not to
// primary. They share the state behind S: pos is the current word, and classify leaves the
// matching table entry in S->last. Each level returns with pos on the last word it consumed. An
// error at any depth jumps straight back to test_main through test_fail.
enum op_type : unsigned char { UNOP = 0, BINOP = 1, NEGATION = 2, ANDOR = 3, PAREN = 4 };

// T_EOI and OPERAND have no row in ops: classify returns them for the end of the words and for a
// word not listed there.
enum op_code : unsigned char {
    T_EOI = 0,
    FILRD = 1, FILWR, FILEX, FILEXIST, FILREG, FILDIR, FILCDEV, FILBDEV, FILFIFO,
    FILSOCK = 10, FILSYM, FILGZ, FILTT, FILSUID, FILSGID, FILSTCK,
    FILNT = 17, FILOT, FILEQ,
    FILUID = 20, FILGID,
    STREZ = 22, STRNZ, STREQ, STRNE, STRLT, STRGT,
    INTEQ = 28, INTNE, INTGE, INTGT, INTLE, INTLT,
    UNOT = 34, BAND, BOR, LPAREN, RPAREN,
    OPERAND = 39,
};

// Three characters and the terminator fill text, so "-eq" just fits; a longer operator needs a
// wider array.
struct test_op {
    char text[4];
    op_code code;
    op_type type;
};

const test_op ops[] = {
    {"-r", FILRD, UNOP},   {"-w", FILWR, UNOP},   {"-x", FILEX, UNOP},     {"-e", FILEXIST, UNOP},
    {"-f", FILREG, UNOP},  {"-d", FILDIR, UNOP},  {"-c", FILCDEV, UNOP},   {"-b", FILBDEV, UNOP},
    {"-p", FILFIFO, UNOP}, {"-u", FILSUID, UNOP}, {"-g", FILSGID, UNOP},   {"-k", FILSTCK, UNOP},
    {"-s", FILGZ, UNOP},   {"-t", FILTT, UNOP},   {"-z", STREZ, UNOP},     {"-n", STRNZ, UNOP},
    {"-h", FILSYM, UNOP},  {"-O", FILUID, UNOP},  {"-G", FILGID, UNOP},    {"-L", FILSYM, UNOP},
    {"-S", FILSOCK, UNOP}, {"=", STREQ, BINOP},   {"==", STREQ, BINOP},    {"!=", STRNE, BINOP},
    {"<", STRLT, BINOP},   {">", STRGT, BINOP},   {"-eq", INTEQ, BINOP},   {"-ne", INTNE, BINOP},
    {"-ge", INTGE, BINOP}, {"-gt", INTGT, BINOP}, {"-le", INTLE, BINOP},   {"-lt", INTLT, BINOP},
    {"-nt", FILNT, BINOP}, {"-ot", FILOT, BINOP}, {"-ef", FILEQ, BINOP},   {"!", UNOT, NEGATION},
    {"-a", BAND, ANDOR},   {"-o", BOR, ANDOR},    {"(", LPAREN, PAREN},    {")", RPAREN, PAREN},
};

struct test_state {
    std::jmp_buf fail;
    char **words;         // the expression, null-terminated
    int pos;              // index of the word being looked at
    const test_op *last;  // table entry of the last classified word, null for an operand
    int ngroups;          // supplementary groups, read on first need
    gid_t *groups;
};

test_state *S;

// The jump drops all parser frames at once, so those frames must not hold objects with
// destructors.
[[noreturn]] void test_fail(const char *subject, const char *message)
{
    if (subject)
        kx_error_msg("%s: %s", subject, message);
    else
        kx_error_msg("%s", message);
    std::longjmp(S->fail, 1);
}

// Overwrites S->last on each call, so a caller that needs the entry later copies the pointer
// before another word is classified.
op_code classify(const char *word)
{
    S->last = nullptr;
    if (!word)
        return T_EOI;
    for (const test_op &op : ops) {
        if (std::strcmp(op.text, word) == 0) {
            S->last = &op;
            return op.code;
        }
    }
    return OPERAND;
}

const char *word_at(int i)
{
    return S->words[i];
}

// Moves to the next word, never beyond the terminating null.
const char *advance()
{
    if (S->words[S->pos])
        S->pos++;
    return S->words[S->pos];
}

// The same 64-bit range on every platform, whatever the width of long.
long long to_integer(const char *text)
{
    char *end;
    // strtoll sets errno on failure but never clears it, so a stale value would look like an
    // overflow.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0)
        test_fail(text, "out of range");
    // An empty or blank word is no number, though strtoll quietly reads it as 0.
    if (end == text || *skip_whitespace(end))
        test_fail(text, "bad number");
    return v;
}

bool in_group(gid_t gid)
{
    if (gid == getgid() || gid == getegid())
        return true;
    // Zero means not asked yet, so the list is fetched once at most; the -1 stored for "none"
    // makes the loop below run no times.
    if (S->ngroups == 0) {
        int n = getgroups(0, nullptr);
        if (n > 0) {
            S->groups = static_cast<gid_t *>(xmalloc(sizeof(gid_t) * static_cast<size_t>(n)));
            n = getgroups(n, S->groups);
        }
        S->ngroups = n > 0 ? n : -1;  // -1: looked, there are none
    }
    for (int i = 0; i < S->ngroups; i++)
        if (S->groups[i] == gid)
            return true;
    return false;
}

// The permission bits decide, as the kernel would for the effective ids,
// except that root reads and writes anything and executes what anyone may.
bool access_test(const struct stat &st, op_code code)
{
    // Starts from the bit for others and shifts it to the one class that applies: for reading, 04
    // becomes 040 for the group or 0400 for the owner. With mode 0640 a group member may read (040
    // is set) but not write (020 is clear). An owner whose own bit is clear is refused even if
    // others have it.
    mode_t mode = code == FILRD ? S_IROTH : code == FILWR ? S_IWOTH : S_IXOTH;
    uid_t euid = geteuid();
    if (euid == 0) {
        if (code != FILEX)
            return true;
        // With no execute bit set at all, root falls through to the mask test, which then fails as
        // well.
        if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
            return true;
    }
    if (st.st_uid == euid)
        mode <<= 6;
    else if (in_group(st.st_gid))
        mode <<= 3;
    return (st.st_mode & mode) != 0;
}

bool file_test(const char *path, op_code code)
{
    struct stat st;
    // stat would follow the link and describe its target; with lstat a dangling link still passes
    // -h, while -e is false for it.
    if (code == FILSYM)
        return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
    if (stat(path, &st) != 0)
        return false;
    switch (code) {
    case FILRD:
    case FILWR:
    case FILEX:
        return access_test(st, code);
    case FILEXIST:
        return true;
    case FILREG:
        return S_ISREG(st.st_mode);
    case FILDIR:
        return S_ISDIR(st.st_mode);
    case FILCDEV:
        return S_ISCHR(st.st_mode);
    case FILBDEV:
        return S_ISBLK(st.st_mode);
    case FILFIFO:
        return S_ISFIFO(st.st_mode);
    case FILSOCK:
        return S_ISSOCK(st.st_mode);
    case FILSUID:
        return (st.st_mode & S_ISUID) != 0;
    case FILSGID:
        return (st.st_mode & S_ISGID) != 0;
    case FILSTCK:
        return (st.st_mode & S_ISVTX) != 0;
    case FILGZ:
        return st.st_size > 0;
    case FILUID:
        return st.st_uid == geteuid();
    case FILGID:
        return st.st_gid == getegid();
    default:
        return false;
    }
}

// Strict on both fields: files with equal times are neither newer nor older than each other.
bool newer(const struct stat &a, const struct stat &b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Called with pos on the left operand and the operator next to it.
bool binary_test()
{
    const char *left = word_at(S->pos);
    classify(advance());
    const test_op *op = S->last;
    const char *right = advance();
    if (!right)
        test_fail(op->text, "argument expected");

    switch (op->code) {
    case STREQ:
        return std::strcmp(left, right) == 0;
    case STRNE:
        return std::strcmp(left, right) != 0;
    case STRLT:
        return std::strcmp(left, right) < 0;
    case STRGT:
        return std::strcmp(left, right) > 0;
    case FILNT:
    case FILOT:
    case FILEQ: {
        struct stat a, b;
        // A file that cannot be examined makes all three comparisons false rather than an error.
        if (stat(left, &a) != 0 || stat(right, &b) != 0)
            return false;
        if (op->code == FILNT)
            return newer(a, b);
        if (op->code == FILOT)
            return newer(b, a);
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    default:
        break;
    }
    // Only the integer operators get here. The left word is converted first, so it is the one
    // reported when both are bad.
    long long l = to_integer(left);
    long long r = to_integer(right);
    switch (op->code) {
    case INTEQ:
        return l == r;
    case INTNE:
        return l != r;
    case INTGE:
        return l >= r;
    case INTGT:
        return l > r;
    case INTLE:
        return l <= r;
    default:
        return l < r;
    }
}

bool parse_or(op_code n);

bool primary(op_code n)
{
    if (n == T_EOI)
        test_fail(nullptr, "argument expected");
    if (n == LPAREN) {
        bool res = parse_or(classify(advance()));
        // The inner parse stops on its last word, so one more step must land on the ")".
        if (classify(advance()) != RPAREN)
            test_fail(nullptr, "closing paren expected");
        return res;
    }
    if (S->last && S->last->type == UNOP) {
        const test_op *op = S->last;
        const char *arg = advance();
        if (!arg)
            test_fail(op->text, "argument expected");
        if (n == STREZ)
            return arg[0] == '\0';
        if (n == STRNZ)
            return arg[0] != '\0';
        if (n == FILTT) {
            long long fd = to_integer(arg);
            // The range is checked before the cast, which would otherwise cut 4294967296 down to
            // descriptor 0.
            return fd >= 0 && fd <= INT_MAX && isatty(static_cast<int>(fd));
        }
        return file_test(arg, n);
    }
    // Looks one word ahead without moving pos. The current word is not the final null, so pos + 1
    // is still inside the array.
    classify(word_at(S->pos + 1));
    if (S->last && S->last->type == BINOP)
        return binary_test();
    return word_at(S->pos)[0] != '\0';
}

// Negates one primary, not the rest of the expression: "! a -a b" means (not a) and b.
bool parse_not(op_code n)
{
    if (n == UNOT)
        return !parse_not(classify(advance()));
    return primary(n);
}

bool parse_and(op_code n)
{
    bool left = parse_not(n);
    int back = S->pos;
    if (classify(advance()) == BAND) {
        // Parsed even when the left side is false, because its words must be consumed and its
        // errors reported.
        bool right = parse_and(classify(advance()));
        return right && left;
    }
    // The word looked at was not -a, so it is given back for parse_or to examine.
    S->pos = back;
    return left;
}

// Each side is a whole parse_and chain, so -a binds tighter: "a -o b -a c" groups as a or (b and
// c).
bool parse_or(op_code n)
{
    bool left = parse_and(n);
    int back = S->pos;
    if (classify(advance()) == BOR) {
        bool right = parse_or(classify(advance()));
        return right || left;
    }
    S->pos = back;
    return left;
}

}  // namespace

int test_main(int argc, char **argv)
{
    const char *name = kx_basename(argv[0]);
    if (name[0] == '[') {
        const char *closing = name[1] == '[' ? "]]" : "]";
        if (argc < 2 || std::strcmp(argv[argc - 1], closing) != 0) {
            kx_error_msg("missing %s", closing);
            return 2;
        }
        // "[ a = b ]" arrives with argc 5 and goes on with 4: the expression keeps three words and
        // gets a new terminating null.
        argv[--argc] = nullptr;
    }
    if (argc < 2)
        return 1;

    S = static_cast<test_state *>(xzalloc(sizeof(test_state)));
    // Comes after S is allocated, since the jump buffer lives in it, and before the first call
    // that can reach test_fail.
    if (setjmp(S->fail))
        return 2;

    char **args = argv + 1;
    int count = argc - 1;
    bool negate = false;
    // A lone "!" is not a negation but a word to test, and being non-empty it is true.
    if (std::strcmp(args[0], "!") == 0 && count > 1) {
        negate = true;
        args++;
        count--;
    }
    S->words = args;
    // A binary operator in the middle decides, whatever the first word looks like: in "-n = x" the
    // grammar would take "=" as the argument of -n.
    if (count == 3) {
        classify(args[1]);
        if (S->last && S->last->type == BINOP)
            return (binary_test() != negate) ? 0 : 1;
    }
    // A single word is never an operator: "-f" alone gives status 0, where the grammar would
    // demand an argument.
    if (count == 1)
        return ((args[0][0] != '\0') != negate) ? 0 : 1;

    // The general grammar sees a leading "!" as an ordinary negation.
    S->words = argv + 1;
    S->pos = 0;
    bool res = parse_or(classify(S->words[0]));
    // A complete parse ends on the last word. For "a b" it stops on "a" at pos 0, so "b" is left
    // over and the status is 2.
    if (S->words[S->pos] && S->words[S->pos + 1]) {
        kx_error_msg("%s: unknown operand", S->words[S->pos + 1]);
        return 2;
    }
    return res ? 0 : 1;
}
