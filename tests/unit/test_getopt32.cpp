// The option parser's rules, one row per behaviour: masks, arguments, lists, counters and every usage failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "lib/libkx.h"
#include "tests/unit/testutil.h"

namespace {

// Runs getopt32 over a table in which a row holds a command line, an option string, a rule string
// and the expected outcome. The parameterised test copies the arguments into writable storage,
// run() hands the parser ten pointers picked by the row's kinds, and the test then compares mask,
// remaining operands and stored values, with bits() turning expected letters into a mask. Rows
// that must fail run in a child process, so the parser's exit does not end the test program. State
// passes through globals: opt_complementary and applet_name are set before the call, option_mask32
// and optind are read after it.
struct row {
    const char *name;
    const char *options;
    const char *rules;                // opt_complementary, may be null
    std::vector<std::string> argv;    // argv[0] included
    const char *kinds;                // the pointers passed, in order: 's' text, 'l' list, 'c' counter
    bool fails;                       // ends through the usage text
    const char *mask;                 // option letters expected in the mask
    std::vector<std::string> rest;    // arguments left from optind on
    std::vector<std::vector<std::string>> slots;  // per pointer: text (empty: null), list items, count
};

// The bit of each letter, counted as the parser counts them.
uint32_t bits(const char *options, const char *letters)
{
    // A letter's bit is its position among the letters alone. For "qvc:ws:I:4" the order is
    // "qvcwsI4", so the expected letters "vcI" sit at 1, 2 and 5 and give 2 + 4 + 32 = 38.
    std::string order;
    const char *s = options;
    // A leading sign is a parsing mode, not a letter; counting it would move every bit up by one.
    if (*s == '+' || *s == '-')
        s++;
    for (; *s; s++)
        if (*s != ':')
            order += *s;
    uint32_t m = 0;
    for (const char *l = letters; *l; l++) {
        size_t at = order.find(*l);
        // Position 32 and up has no bit in a 32-bit mask, and shifting by that much is undefined
        // in C++, so a wrong letter in a row is reported as a test failure instead.
        if (at == std::string::npos || at >= 32)
            ADD_FAILURE() << "no bit for " << *l;
        else
            m |= uint32_t{1} << at;
    }
    return m;
}

// Rows marked as failing leave mask, rest and slots empty because the test returns before
// comparing them. In a passing row an empty slot means the text pointer stayed null or the list
// stayed empty, and a counter is written as decimal text, such as "2". The order of letters in the
// mask does not matter. A rest of {""} means the operand is still in argv but now reads as an
// empty string, as in the top rows whose operand was taken as letters.
const row kRows[] = {
    // Argument counts.
    {"cp needs two operands", "pdRfilsarPHL", "-2:l--s:s--l:Pd:rRd:Rd:apdR", {"cp", "x"}, "", true, "", {}, {}},
    {"cp -a implies p, d and R", "pdRfilsarPHL", "-2:l--s:s--l:Pd:rRd:Rd:apdR", {"cp", "-a", "x", "y"}, "", false,
     "apdR", {"x", "y"}, {}},
    {"cp -r implies R and d", "pdRfilsarPHL", "-2:l--s:s--l:Pd:rRd:Rd:apdR", {"cp", "-r", "x", "y"}, "", false, "rRd",
     {"x", "y"}, {}},
    {"cp -l -s conflict", "pdRfilsarPHL", "-2:l--s:s--l:Pd:rRd:Rd:apdR", {"cp", "-l", "-s", "x", "y"}, "", true, "", {},
     {}},
    {"cp -s -l conflict", "pdRfilsarPHL", "-2:l--s:s--l:Pd:rRd:Rd:apdR", {"cp", "-sl", "x", "y"}, "", true, "", {}, {}},
    {"ping takes exactly one operand", "qvc:ws:I:4", "=1:q--v:v--q", {"ping", "-c", "3", "a", "b"}, "sss", true, "", {},
     {}},
    {"ping without operand", "qvc:ws:I:4", "=1:q--v:v--q", {"ping", "-q"}, "sss", true, "", {}, {}},
    {"ping -q -v conflict", "qvc:ws:I:4", "=1:q--v:v--q", {"ping", "-q", "-v", "host"}, "sss", true, "", {}, {}},
    {"ping -v alone with arguments stored", "qvc:ws:I:4", "=1:q--v:v--q", {"ping", "-v", "-c", "3", "-I", "eth0", "host"},
     "sss", false, "vcI", {"host"}, {{"3"}, {}, {"eth0"}}},
    {"the last argument of an option wins", "c:", nullptr, {"x", "-c", "1", "-c2"}, "s", false, "c", {}, {{"2"}}},
    {"?N bounds the operands", "a", "?1", {"x", "p", "q"}, "", true, "", {}, {}},
    {"? without a digit is no rule", "a", "?:a", {"x", "-a", "p", "q"}, "", false, "a", {"p", "q"}, {}},

    // Later of two excluding options wins; flip.
    {"mv -f -i keeps i", "fi", "-2:f-i:i-f", {"mv", "-f", "-i", "a", "b"}, "", false, "i", {"a", "b"}, {}},
    {"mv -i -f keeps f", "fi", "-2:f-i:i-f", {"mv", "-i", "-f", "a", "b"}, "", false, "f", {"a", "b"}, {}},
    {"traceroute -x -x flips x off", "FIlnrdvxt:i:m:p:q:s:w:z:f:g:", "x-x:g::", {"t", "-x", "-x", "h"}, "ssssssssss",
     false, "", {"h"}, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},
    {"traceroute -x -x -x leaves x on; -g collects in order", "FIlnrdvxt:i:m:p:q:s:w:z:f:g:", "x-x:g::",
     {"t", "-xxx", "-g", "r1", "-g", "r2", "-f", "3", "h"}, "sssssssssl", false, "xgf", {"h"},
     {{}, {}, {}, {}, {}, {}, {}, {}, {"3"}, {"r1", "r2"}}},

    // Lists and counters.
    {"sed -e twice and -n twice", "irne:f:", "e::f::nn", {"sed", "-e", "s1", "-n", "-e", "s2", "-n", "f"}, "llc", false,
     "en", {"f"}, {{"s1", "s2"}, {}, {"2"}}},
    {"zcip counts v and v implies f", "fqr:v", "=2:vv:vf", {"zcip", "-vv", "-r", "1.2.3.4", "e", "s"}, "sc", false,
     "vfr", {"e", "s"}, {{"1.2.3.4"}, {"2"}}},
    {"zcip needs two operands", "fqr:v", "=2:vv:vf", {"zcip", "-v", "e"}, "sc", true, "", {}, {}},
    {"a counter not given stays as initialised", "ab", "bb", {"x", "-a"}, "c", false, "a", {}, {{"0"}}},

    // At least one of a set, needs, initial bits.
    {"tftp with neither -g nor -s", "gsvcu:p:r:l:P:B:A:", "g:s:?g--s:s--g", {"tftp", "host"}, "sssssss", true, "", {},
     {}},
    {"tftp -g -s conflict", "gsvcu:p:r:l:P:B:A:", "g:s:?g--s:s--g", {"tftp", "-g", "-s", "host"}, "sssssss", true, "",
     {}, {}},
    {"tftp -s alone", "gsvcu:p:r:l:P:B:A:", "g:s:?g--s:s--g", {"tftp", "-s", "-l", "f", "host"}, "sssssss", false, "sl",
     {"host"}, {{}, {}, {}, {"f"}, {}, {}, {}}},
    {"a?b: a without b", "abc", "a?b", {"x", "-a"}, "", true, "", {}, {}},
    {"a?b: a with b", "abc", "a?b", {"x", "-a", "-b"}, "", false, "ab", {}, {}},
    {"a?bc: a with c", "abc", "a?bc", {"x", "-c", "-a"}, "", false, "ac", {}, {}},
    {"a?b: b alone needs nothing", "abc", "a?b", {"x", "-b"}, "", false, "b", {}, {}},
    {"x- starts set", "xy", "x-", {"p", "-y"}, "", false, "xy", {}, {}},
    {"x- cannot be given", "xy", "x-:y", {"p", "-x"}, "", true, "", {}, {}},
    {"an implied letter that is no option is ignored", "ab", "aZb", {"x", "-a"}, "", false, "ab", {}, {}},

    // Operands read as letters, first operand as options.
    {"top: letters of operands are options", "d:n:b", "-", {"top", "-d", "5", "b"}, "ss", false, "db", {""},
     {{"5"}, {}}},
    {"top: an unknown letter in an operand", "d:n:b", "-", {"top", "bz"}, "ss", true, "", {}, {}},
    {"top: a letter of an option with an argument takes none", "d:n:b", "-", {"top", "n"}, "ss", false, "n", {""},
     {{}, {}}},
    {"--: first operand without dash", "abc:", "--", {"x", "ac7", "z"}, "s", false, "ac", {"z"}, {{"7"}}},
    {"--: a dashed first operand is unchanged", "abc:", "--", {"x", "-b", "z"}, "s", false, "b", {"z"}, {{}}},

    // The option string itself.
    {"+ is not an option letter", "+ab", nullptr, {"x", "-b"}, "", false, "b", {}, {}},
    {"+ stops at the first operand", "+ab", nullptr, {"x", "p", "-a"}, "", false, "", {"p", "-a"}, {}},
    {"a doubled colon takes one pointer", "c::d", nullptr, {"x", "-d", "-cv"}, "s", false, "cd", {}, {{"v"}}},
    {"unknown option", "ab", nullptr, {"x", "-z"}, "", true, "", {}, {}},
    {"missing option argument", "ab:", nullptr, {"x", "-b"}, "s", true, "", {}, {}},
    {"the 32nd letter owns bit 31", "abcdefghijklmnopqrstuvwxyzABCDEFGH", nullptr, {"x", "-F", "-a"}, "", false, "Fa",
     {}, {}},
    {"letters after the 32nd are unknown", "abcdefghijklmnopqrstuvwxyzABCDEFGH", nullptr, {"x", "-G"}, "", true, "", {},
     {}},
};

class Getopt32 : public ::testing::TestWithParam<row> {};

// Runs one row: returns the mask, fills the slots.
uint32_t run(const row &r, std::vector<char *> &argv, char *texts[10], llist *lists[10], int counts[10])
{
    // Entry i points into the array of its kind at the same index i, so "llc" yields lists[0],
    // lists[1] and counts[2]. Positions past the end of kinds fall back to text pointers, so all
    // ten variadic arguments are valid addresses however few the options use.
    void *p[10];
    for (int i = 0; i < 10; i++) {
        char k = i < static_cast<int>(std::strlen(r.kinds)) ? r.kinds[i] : 's';
        p[i] = k == 'l' ? static_cast<void *>(&lists[i]) : k == 'c' ? static_cast<void *>(&counts[i])
                                                                    : static_cast<void *>(&texts[i]);
    }
    // Assigned on every run, null included, so the rules of an earlier row cannot carry over into
    // this one.
    opt_complementary = r.rules;
    return getopt32(argv.data(), r.options, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
}

TEST_P(Getopt32, Row)
{
    const row &r = GetParam();
    // The parser takes char pointers, so it gets a private copy rather than the shared const row.
    // The copy must not be resized or reassigned afterwards: argv points straight into its
    // strings, and the cleanup compares against those addresses.
    std::vector<std::string> store = r.argv;
    std::vector<char *> argv;
    for (std::string &s : store)
        argv.push_back(s.data());
    // The null entry ends the argument vector; the loop that gathers the remaining operands stops
    // on it too.
    argv.push_back(nullptr);
    char *texts[10] = {};
    llist *lists[10] = {};
    // The zeros matter: the row for a counter not given expects "0" to survive the call.
    int counts[10] = {};
    applet_name = "cp";

    // EXPECT_EXIT runs the call in a child, so the parent's arrays are untouched and there is
    // nothing left to compare. The empty pattern accepts any text on standard error; only the
    // status 1 is checked.
    if (r.fails) {
        EXPECT_EXIT(run(r, argv, texts, lists, counts), ::testing::ExitedWithCode(1), "");
        return;
    }
    uint32_t mask = run(r, argv, texts, lists, counts);
    EXPECT_EQ(mask, bits(r.options, r.mask));
    // The parser also publishes its result in a global, which has to agree with the value
    // returned.
    EXPECT_EQ(option_mask32, mask);

    // optind is the index of the first argument that was not consumed. For "cp -a x y" it is 2,
    // leaving "x" and "y".
    std::vector<std::string> rest;
    for (int i = optind; argv[i]; i++)
        rest.push_back(argv[i]);
    EXPECT_EQ(rest, r.rest);

    // The loop follows the row's slots, not its kinds, so a pointer without a slot entry would go
    // unchecked.
    for (size_t i = 0; i < r.slots.size(); i++) {
        std::vector<std::string> got;
        switch (r.kinds[i]) {
        case 'l':
            for (llist *n = lists[i]; n; n = n->next)
                got.push_back(n->data);
            break;
        case 'c':
            got.push_back(std::to_string(counts[i]));
            break;
        default:
            // A null text adds nothing, which keeps "not given" ({}) distinct from "given as an
            // empty string" ({""}).
            if (texts[i])
                got.push_back(texts[i]);
        }
        EXPECT_EQ(got, r.slots[i]) << "pointer " << i;
    }
    // Freed only now, because the comparisons above walk these nodes.
    for (llist *l : lists)
        llist_free(l, nullptr);
    // The dashed copy of a first operand is the parser's.
    for (char *a : argv) {
        // Ownership is decided by address, not by text. Each pointer is looked up among all stored
        // strings rather than at its own index, so an argument that was moved within argv still
        // counts as the test's own and is not freed.
        bool ours = false;
        for (std::string &st : store)
            ours = ours || a == st.data();
        if (a && !ours)
            free(a);
    }
}

// ValuesIn turns each table row into a test of its own, so one failing row does not hide the
// others.
INSTANTIATE_TEST_SUITE_P(Rules, Getopt32, ::testing::ValuesIn(kRows), row_name());

// A usage failure exits with the status the applet chose before parsing.
TEST(Getopt32Exit, UsageFailureUsesErrorRetval)
{
    char a0[] = "x", a1[] = "-z";
    char *argv[] = {a0, a1, nullptr};
    // Cleared because the global may still hold the rules of a table row that ran earlier in the
    // same process.
    opt_complementary = nullptr;
    // The status is set inside the death statement, so the change happens in the child only and
    // the parent keeps its own value. "-z" is not in the option string "a", which triggers the
    // usage failure.
    EXPECT_EXIT(
        {
            xfunc_error_retval = 3;
            getopt32(argv, "a");
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
