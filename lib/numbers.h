// Number parsing and printing: checked conversions that report bad input once, and a static itoa.
#pragma once

#include <cstdint>

// Conversions for callers that test errno afterwards: 0 means a clean number.
// ERANGE (result all ones): no leading letter/digit, a letter/digit rest, overflow.
// EINVAL: some other rest (the value is returned). `end` receives the end of the number.
unsigned long kx_strtoul(const char *text, char **end, int base);
long kx_strtol(const char *text, char **end, int base);

// Decimal conversions that die with "invalid number '%s'" or
// "number %s is not in %llu..%llu range"; errno is left as it was.
unsigned long xatoul(const char *text);
unsigned long xatoul_range(const char *text, unsigned long low, unsigned long high);
std::uint16_t xatou16(const char *text);
int xatoi_u(const char *text);

// Decimal text of n in a static buffer overwritten by the next call.
char *itoa(long long n);
