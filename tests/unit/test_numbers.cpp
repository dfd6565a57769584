// Number conversions: the errno contract of kx_strtoul/kx_strtol and the dying xatoul family.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "lib/libkx.h"
#include "tests/unit/message_fixture.h"

namespace {

// Pins down how the number parsers report trouble. kx_strtoul and kx_strtol return a value and put
// their verdict in errno, which the tests preset before each call, while the xatoul family returns
// only good values and otherwise prints one message and exits. The dying calls are therefore run
// in child processes, and the others are called directly.
struct Numbers : MessageTest {};

}  // namespace

TEST_F(Numbers, StrtoulErrnoContract)
{
    // Three outcomes are told apart. Text used up entirely gives errno 0; a number followed by
    // something other than a letter or digit, as in "12.5", gives EINVAL but still returns 12 with
    // end on the dot; a bad start, a trailing letter or an overflow gives ERANGE and ULONG_MAX.
    // For "12abc" end still moves to offset 2.
    struct Row {
        const char *in;
        int base;
        unsigned long want;
        int err;
        int end_at;  // offset of *end, -1: not checked
    } rows[] = {
        {"12", 10, 12, 0, 2},
        {"12abc", 10, ULONG_MAX, ERANGE, 2},
        {"12.5", 10, 12, EINVAL, 2},
        {"12 ", 10, 12, EINVAL, 2},
        {"", 10, ULONG_MAX, ERANGE, 0},
        {" 5", 10, ULONG_MAX, ERANGE, 0},
        {"-5", 10, ULONG_MAX, ERANGE, 0},
        {"+5", 10, ULONG_MAX, ERANGE, 0},
        {"abc", 10, ULONG_MAX, ERANGE, -1},
        {"ff", 16, 255, 0, 2},
        {"0x1f", 0, 31, 0, 4},
        {"99999999999999999999999", 10, ULONG_MAX, ERANGE, -1},
        {"99999999999999999999999,", 10, ULONG_MAX, ERANGE, -1},
        {"99999999999999999999999z", 10, ULONG_MAX, ERANGE, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        errno = EIO;  // a stale errno must not leak into the verdict
        char *end = nullptr;
        unsigned long v = kx_strtoul(r.in, &end, r.base);
        EXPECT_EQ(errno, r.err);
        EXPECT_EQ(v, r.want);
        if (r.end_at >= 0) {
            EXPECT_EQ(end - r.in, r.end_at);
        }
    }
}

TEST_F(Numbers, StrtolErrnoContract)
{
    // Malformed text returns -1, while a clean overflow returns the nearest limit. Overflow
    // followed by a blank counts as malformed, so it returns -1 and not LONG_MAX. A minus sign is
    // accepted, a plus sign is not.
    struct Row {
        const char *in;
        long want;
        int err;
    } rows[] = {
        {"-12", -12, 0},
        {"12", 12, 0},
        {"-", -1, ERANGE},
        {"-12x", -1, ERANGE},
        {"-12;", -12, EINVAL},
        {"+1", -1, ERANGE},
        {" 1", -1, ERANGE},
        {"-99999999999999999999999", LONG_MIN, ERANGE},
        {"99999999999999999999999", LONG_MAX, ERANGE},
        {"99999999999999999999999 ", -1, ERANGE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        errno = 0;
        // The end pointer is optional, so null is passed here.
        long v = kx_strtol(r.in, nullptr, 10);
        EXPECT_EQ(errno, r.err);
        EXPECT_EQ(v, r.want);
    }
}

TEST_F(Numbers, XatoulAcceptsCleanDecimalsAndKeepsErrno)
{
    // Set to a recognisable value and checked after the calls: success must leave the caller's
    // errno as it was. The range check with 7, 7, 7 shows that both limits are inclusive.
    errno = EIO;
    EXPECT_EQ(xatoul("0"), 0ul);
    EXPECT_EQ(xatou16("65535"), 65535u);
    EXPECT_EQ(xatoi_u("2147483647"), INT_MAX);
    EXPECT_EQ(xatoul_range("7", 7, 7), 7ul);
    EXPECT_EQ(xatoul("007"), 7ul);  // decimal, not octal
    EXPECT_EQ(errno, EIO);
}

TEST_F(Numbers, XatoulDiesWithTheOneMessage)
{
    // Two messages are possible. A number that parses but lies outside the limits is named with
    // its range, while text that does not parse is "invalid". A value too big for unsigned long
    // falls in the second group, so no range is shown for it.
    struct Row {
        const char *what;
        void (*fn)();
        const char *want;
    } rows[] = {
        {"over 16 bits", [] { xatou16("65536"); }, "^app: number 65536 is not in 0\\.\\.65535 range\n$"},
        {"leading blank", [] { xatou16(" 5"); }, "^app: invalid number ' 5'\n$"},
        {"trailing junk", [] { xatou16("5x"); }, "^app: invalid number '5x'\n$"},
        {"sign", [] { xatoul("-1"); }, "^app: invalid number '-1'\n$"},
        {"plus", [] { xatoul("+1"); }, "^app: invalid number '\\+1'\n$"},
        {"empty", [] { xatoul(""); }, "^app: invalid number ''\n$"},
        {"overflow", [] { xatoul("99999999999999999999999"); }, "^app: invalid number '99999999999999999999999'\n$"},
        {"below range", [] { xatoul_range("3", 5, 9); }, "^app: number 3 is not in 5\\.\\.9 range\n$"},
        {"over int", [] { xatoi_u("2147483648"); }, "^app: number 2147483648 is not in 0\\.\\.2147483647 range\n$"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each call ends its process, so EXPECT_EXIT runs it in a child and the loop can go on to
        // the next row.
        EXPECT_EXIT(r.fn(), ::testing::ExitedWithCode(1), r.want);
    }
}

TEST_F(Numbers, ItoaCoversTheWholeRange)
{
    // LLONG_MIN is the hard case: its magnitude, 9223372036854775808, is one more than LLONG_MAX,
    // so it cannot be negated as a signed value.
    EXPECT_STREQ(itoa(0), "0");
    EXPECT_STREQ(itoa(-42), "-42");
    EXPECT_STREQ(itoa(INT_MIN), "-2147483648");
    EXPECT_STREQ(itoa(LLONG_MIN), "-9223372036854775808");
    EXPECT_STREQ(itoa(LLONG_MAX), "9223372036854775807");
}
