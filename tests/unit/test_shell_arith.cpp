// Unit tests of the shell's arithmetic evaluator: operators, precedence, assignments, errors and wrap-around.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "shell/arith.h"
#include "tests/unit/shell_fixture.h"

namespace {

// Checks the shell's arithmetic by feeding expression strings to arith_eval, which returns a long
// and sets an error code, and to arith_expand, which prints a message and unwinds instead. Most
// cases sit in tables that a loop walks, with the expression or row name attached to each
// expectation so that a failure identifies its row. Variables are the state shared between
// expressions: a test sets them first, evaluates, then reads them back with value_of to see side
// effects. The fixture resets the shell state and the variables before each test.
class Arith : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_test_reset();
        vars_init();
    }
};

// Assigns "name=value" words.
void assign_all(std::initializer_list<const char *> words)
{
    for (const char *w : words)
        var_assign_text(w, 0);
}

struct value_row {
    const char *expr;
    long value;
};

// Several rows pin down binding order. "-2**2" is 4 because unary minus binds tighter than the
// power, "2**3**2" is 2**9 = 512 because powers group from the right, and "1|2^3&4" goes 3&4 = 0,
// 2^0 = 2, 1|2 = 3. The blank in "- -3" keeps the two signs from being read as a decrement.
const value_row value_rows[] = {
    // numbers and blanks
    {"42", 42}, {"010", 8}, {"0x1f", 31}, {" \t\n7 \n", 7}, {"", 0}, {"   ", 0},
    // each binary operator
    {"7+3", 10}, {"7-3", 4}, {"7*3", 21}, {"7/2", 3}, {"-7/2", -3}, {"7%3", 1}, {"-7%3", -1},
    {"2**10", 1024}, {"5**0", 1}, {"0**0", 1}, {"6&3", 2}, {"6|3", 7}, {"6^3", 5}, {"1<<4", 16},
    {"-16>>2", -4}, {"3<5", 1}, {"5<3", 0}, {"3<=3", 1}, {"4<=3", 0}, {"3>=4", 0}, {"4>=4", 1},
    {"4>3", 1}, {"3>4", 0}, {"3==3", 1}, {"3==4", 0}, {"3!=3", 0}, {"3!=4", 1}, {"1&&0", 0},
    {"2&&3", 1}, {"0||0", 0}, {"0||5", 1}, {"1,2", 2}, {"-1<0", 1},
    // unary operators
    {"-5", -5}, {"+5", 5}, {"!0", 1}, {"!7", 0}, {"~0", -1}, {"- -3", 3}, {"-(2+3)", -5},
    {"!!5", 1}, {"~~9", 9}, {"-+-4", 4},
    // precedence and associativity
    {"1+2*3", 7}, {"(1+2)*3", 9}, {"2*3**2", 18}, {"-2**2", 4}, {"1+2<<1", 6},
    {"1|2^3&4", 3}, {"1<2==1", 1}, {"1-2-3", -4}, {"64/4/2", 8}, {"2**3**2", 512},
    {"((((1))))", 1}, {"(1)-2", -1}, {"2*(3+4)*5", 70}, {"1 == 1 && 2 < 1 || 1", 1},
    // conditional
    {"1 ? 2 : 3", 2}, {"0 ? 2 : 3", 3}, {"1 ? 0 ? 5 : 6 : 7", 6}, {"0 ? 1 : 0 ? 2 : 3", 3},
    {"0 ? 1 : 1 ? 2 : 3", 2}, {"(1 ? 4 : 5) + 1", 5}, {"1 ? 2+3 : 4", 5},
};

TEST_F(Arith, Values)
{
    for (const auto &row : value_rows) {
        // Starts at a value no row expects, so an evaluation that never wrote the error code would
        // fail the check.
        int error = 99;
        long v = arith_eval(row.expr, &error);
        EXPECT_EQ(error, ARITH_OK) << row.expr;
        EXPECT_EQ(v, row.value) << row.expr;
    }
}

struct error_row {
    const char *expr;
    int error;
};

// "08" fails because a leading 0 means octal, which has no digit 8, while "010" in the value table
// is 8.
const error_row error_rows[] = {
    {"1+", ARITH_SYNTAX},       {"(1", ARITH_SYNTAX},      {"1)", ARITH_SYNTAX},
    {"(1+2", ARITH_SYNTAX},     {"()", ARITH_SYNTAX},      {"1 2", ARITH_SYNTAX},
    {"x y", ARITH_SYNTAX},      {"1a", ARITH_SYNTAX},      {"08", ARITH_SYNTAX},
    {"5=3", ARITH_SYNTAX},      {"++5", ARITH_SYNTAX},     {"5++", ARITH_SYNTAX},
    {"1:2", ARITH_SYNTAX},      {"?", ARITH_SYNTAX},       {"1?2", ARITH_SYNTAX},
    {"@", ARITH_SYNTAX},        {"*1", ARITH_SYNTAX},      {"1+2)", ARITH_SYNTAX},
    {"(1:2)+3", ARITH_SYNTAX},  {"1 ? 2 : 3 : 4", ARITH_SYNTAX}, {"\x81", ARITH_SYNTAX},
    {"1/0", ARITH_DIVIDE_BY_ZERO}, {"1%0", ARITH_DIVIDE_BY_ZERO}, {"5/(2-2)", ARITH_DIVIDE_BY_ZERO},
    {"2**-1", ARITH_NEGATIVE_EXPONENT},
    // both operands are always evaluated
    {"1 || 1/0", ARITH_DIVIDE_BY_ZERO}, {"0 ? 1/0 : 2", ARITH_DIVIDE_BY_ZERO},
};

TEST_F(Arith, Errors)
{
    for (const auto &row : error_rows) {
        int error = 0;
        // The result is dropped: a row here fixes only the error code.
        arith_eval(row.expr, &error);
        EXPECT_EQ(error, row.error) << row.expr;
    }
}

struct var_row {
    const char *name;
    // The strings' backing array lives as long as the row itself, which is static here; a row
    // built as a short-lived temporary would leave this list dangling.
    std::initializer_list<const char *> setup;
    const char *expr;
    long value;
    // 0 means success, and only then is the value column compared.
    int error;
    const char *var;       // variable to check afterwards
    const char *expected;  // its value ("<unset>" for none)
};

// A variable's text is evaluated when it is read: with a=b+1, b=c*2 and c=3, reading a gives 3*2+1
// = 7 and leaves a's text alone. In the last row x holds "x=1, 2", so reading it stores 1 in x and
// yields 2, and adding 1 gives 3.
const var_row var_rows[] = {
    {"comma sequence", {}, "x=5, x*2", 10, 0, "x", "5"},
    {"post-increment", {"x=3"}, "x++", 3, 0, "x", "4"},
    {"post-decrement", {"x=3"}, "x--", 3, 0, "x", "2"},
    {"pre-increment", {"x=3"}, "++x", 4, 0, "x", "4"},
    {"pre-decrement", {"x=3"}, "--x", 2, 0, "x", "2"},
    {"post-increment then add", {"x=1"}, "x++ + 1", 2, 0, "x", "2"},
    {"add-assign", {"x=3"}, "x+=2", 5, 0, "x", "5"},
    {"sub-assign", {"x=3"}, "x-=5", -2, 0, "x", "-2"},
    {"mul-assign", {"x=3"}, "x*=4", 12, 0, "x", "12"},
    {"div-assign", {"x=17"}, "x/=5", 3, 0, "x", "3"},
    {"rem-assign", {"x=17"}, "x%=5", 2, 0, "x", "2"},
    {"shl-assign", {"x=3"}, "x<<=2", 12, 0, "x", "12"},
    {"shr-assign", {"x=12"}, "x>>=2", 3, 0, "x", "3"},
    {"and-assign", {"x=6"}, "x&=3", 2, 0, "x", "2"},
    {"or-assign", {"x=6"}, "x|=3", 7, 0, "x", "7"},
    {"xor-assign", {"x=6"}, "x^=3", 5, 0, "x", "5"},
    {"chained assignment", {}, "y = x = 4", 4, 0, "y", "4"},
    {"assignment inside parentheses", {}, "(x=2)*3", 6, 0, "x", "2"},
    {"no short circuit", {}, "0 && (y=1)", 0, 0, "y", "1"},
    {"unset reads as zero", {}, "nosuch + 1", 1, 0, "nosuch", "<unset>"},
    {"empty value reads as zero", {"e="}, "e + 1", 1, 0, "e", ""},
    {"value is an expression", {"x=2+3"}, "x*2", 10, 0, "x", "2+3"},
    {"values nest", {"a=b+1", "b=c*2", "c=3"}, "a", 7, 0, "a", "b+1"},
    {"mutual recursion", {"a=b", "b=a"}, "a", 0, ARITH_RECURSION, "a", "b"},
    {"self recursion", {"a=a+1"}, "a", 0, ARITH_RECURSION, "a", "a+1"},
    {"same variable twice is no loop", {"a=2", "b=a*a"}, "b", 4, 0, "b", "a*a"},
    {"bad value", {"x=1+"}, "x", 0, ARITH_SYNTAX, "x", "1+"},
    {"assignment before an error stays", {}, "x=7, 1/0", 0, ARITH_DIVIDE_BY_ZERO, "x", "7"},
    {"increment of a non-number value", {"x=3", "p=x"}, "p++", 3, 0, "p", "4"},
    {"value that reassigns its own variable", {"x=x=1, 2"}, "x + 1", 3, 0, "x", "1"},
};

TEST_F(Arith, Variables)
{
    for (const auto &row : var_rows) {
        // The rows reuse names such as x, a and b, and some rely on a name being unset, so each
        // row begins with fresh variables.
        vars_init();
        assign_all(row.setup);
        int error = 99;
        long v = arith_eval(row.expr, &error);
        EXPECT_EQ(error, row.error) << row.name;
        if (row.error == 0) {
            EXPECT_EQ(v, row.value) << row.name;
        }
        // Checked after errors too, since assignments made before the failure must persist: "x=7,
        // 1/0" leaves x at 7.
        EXPECT_EQ(value_of(row.var), row.expected) << row.name;
    }
}

// Wrap-around, shifts, division and powers at the edges of a long: defined
// results, never a trap (these run under the undefined-behaviour checker too).
TEST_F(Arith, EdgesOfLong)
{
    const unsigned bits = sizeof(long) * CHAR_BIT;
    std::string max = std::to_string(LONG_MAX);
    // The smallest long has no positive counterpart, so it is spelled as -LONG_MAX-1, an
    // expression that is evaluated whenever min is read.
    std::string min_expr = "(-" + max + "-1)";
    var_set("max", max.c_str(), 0);
    var_set("min", min_expr.c_str(), 0);
    var_set("bits", std::to_string(bits).c_str(), 0);

    // Results wrap modulo 2 to the width of a long. With 64 bits, max * 2 is 2^64 - 2, which reads
    // as -2; a shift count of 67 acts as 3, and -1 acts as 63, which leaves just the sign bit.
    // Powers of 3 are odd, so 3 ** max can never wrap to 0.
    struct row {
        const char *expr;
        long value;
    } rows[] = {
        {"min / -1", LONG_MIN},
        {"min % -1", 0},
        {"max + 1", LONG_MIN},
        {"min - 1", LONG_MAX},
        {"-min", LONG_MIN},
        {"max * 2", -2},
        {"1 << bits", 1},            // the count is taken modulo the width
        {"1 << (bits + 3)", 8},
        {"1 << -1", LONG_MIN},
        {"-1 >> 1", -1},
        {"min >> (bits - 1)", -1},
        {"2 ** max", 0},  // wraps to 0, and finishes at once
        {"(-1) ** max", -1},
        {"3 ** max != 0", 1},
        {"3 ** 5", 243},
    };
    for (const auto &r : rows) {
        int error = 99;
        long v = arith_eval(r.expr, &error);
        EXPECT_EQ(error, ARITH_OK) << r.expr;
        EXPECT_EQ(v, r.value) << r.expr;
    }

    // a literal one above the largest wraps, so the smallest one reads back
    std::string above = std::to_string(static_cast<unsigned long>(LONG_MAX) + 1);
    int err = 99;
    EXPECT_EQ(arith_eval(("-" + above).c_str(), &err), LONG_MIN);
    EXPECT_EQ(err, ARITH_OK);

    // the widest value survives a store and a reload
    int error = 0;
    // The part after the comma reads x back from its stored decimal text, whose digits are one
    // above LONG_MAX, so this depends on the literal wrapping tested just above.
    EXPECT_EQ(arith_eval("x = min, x", &error), LONG_MIN);
    EXPECT_EQ(error, ARITH_OK);
    EXPECT_EQ(value_of("x"), std::to_string(LONG_MIN));
}

TEST_F(Arith, ExpandReportsEachError)
{
    // The two variables refer to each other, which sets up the recursion case "a" in the table.
    assign_all({"a=b", "b=a"});
    struct row {
        const char *expr;
        const char *message;
    } rows[] = {
        {"1+", "sh: syntax error: 1+\n"},
        {"1/0", "sh: divide by zero\n"},
        {"1%0", "sh: divide by zero\n"},
        {"2**-1", "sh: exponent less than 0\n"},
        {"a", "sh: expression recursion loop detected\n"},
    };
    for (const auto &r : rows) {
        auto [text, kind] = capture_stderr([&] { arith_expand(r.expr); });
        EXPECT_EQ(kind, unwind_error) << r.expr;
        EXPECT_EQ(text, r.message) << r.expr;
        // The error leaves arith_expand by unwinding, so any hold taken on the way must have been
        // released by then.
        EXPECT_EQ(shell_state.hold_depth, 0) << r.expr;
    }
    long v = 0;
    auto [text, kind] = capture_stderr([&] { v = arith_expand("6*7"); });
    // capture_stderr gives -1 as the kind when nothing unwound.
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(v, 42);
}

TEST_F(Arith, AssignmentToReadOnlyUnwinds)
{
    var_set("r", "1", VAR_READONLY);
    // The assignment is hidden in q's value, so it runs only in the nested evaluation that reading
    // q starts.
    var_set("q", "r = 2", 0);
    // twice: an unwind out of the nested evaluation of q must not leave q
    // marked as being evaluated (that would read as a recursion loop)
    for (int i = 0; i < 2; i++) {
        auto [text, kind] = capture_stderr([] { arith_expand("q + 1"); });
        EXPECT_EQ(kind, unwind_error);
        EXPECT_EQ(text, "sh: r: is read only\n");
    }
    // The refused assignments must leave the old value in place.
    EXPECT_EQ(value_of("r"), "1");
}

} // namespace
