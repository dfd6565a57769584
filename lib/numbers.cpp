// Number parsing and printing with one set of rules for what a clean number is.
#include "lib/numbers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "lib/messages.h"

namespace {

bool starts_alnum(const char *text)
{
    return std::isalnum(static_cast<unsigned char>(text[0])) != 0;
}

// Shared verdict on what strtoul/strtol left behind; true when the caller
// must return "all ones" with ERANGE.
bool bad_rest(const char *rest)
{
    if (!*rest)
        return false;
    // "12abc" is not 12, and an overflow followed by junk is not a number at all.
    if (starts_alnum(rest) || errno)
        return true;
    errno = EINVAL;  // a good number with a doubtful terminator ("12.5", "3,")
    return false;
}

}  // namespace

unsigned long kx_strtoul(const char *text, char **end, int base)
{
    if (end)
        *end = const_cast<char *>(text);
    // strtoul would accept "  -1" as a huge positive value; refuse signs and blanks.
    if (!starts_alnum(text)) {
        errno = ERANGE;
        return ULONG_MAX;
    }
    errno = 0;
    char *stop;
    unsigned long v = std::strtoul(text, &stop, base);
    if (end)
        *end = stop;
    if (bad_rest(stop)) {
        errno = ERANGE;
        return ULONG_MAX;
    }
    return v;
}

long kx_strtol(const char *text, char **end, int base)
{
    if (end)
        *end = const_cast<char *>(text);
    // A lone "-" converts to 0 without complaint in strtol; it is no number.
    bool bad_start = text[0] == '-' ? text[1] == '\0' : !starts_alnum(text);
    if (bad_start) {
        errno = ERANGE;
        return -1;
    }
    errno = 0;
    char *stop;
    long v = std::strtol(text, &stop, base);
    if (end)
        *end = stop;
    if (bad_rest(stop)) {
        errno = ERANGE;
        return -1;
    }
    return v;
}

unsigned long xatoul_range(const char *text, unsigned long low, unsigned long high)
{
    unsigned char first = static_cast<unsigned char>(text[0]);
    if (first == '-' || first == '+' || std::isspace(first))
        kx_error_msg_and_die("invalid number '%s'", text);
    int saved = errno;
    errno = 0;
    char *stop;
    unsigned long v = std::strtoul(text, &stop, 10);
    bool bad = errno != 0 || stop == text || *stop != '\0';
    errno = saved;
    if (bad)
        kx_error_msg_and_die("invalid number '%s'", text);
    if (v < low || v > high)
        kx_error_msg_and_die("number %s is not in %llu..%llu range", text,
                             static_cast<unsigned long long>(low), static_cast<unsigned long long>(high));
    return v;
}

unsigned long xatoul(const char *text)
{
    return xatoul_range(text, 0, ULONG_MAX);
}

std::uint16_t xatou16(const char *text)
{
    return static_cast<std::uint16_t>(xatoul_range(text, 0, 0xffff));
}

int xatoi_u(const char *text)
{
    return static_cast<int>(xatoul_range(text, 0, INT_MAX));
}

char *itoa(long long n)
{
    // Sized for the widest value of the host, sign and NUL included.
    static char buf[std::numeric_limits<long long>::digits10 + 3];
    std::snprintf(buf, sizeof(buf), "%lld", n);
    return buf;
}
