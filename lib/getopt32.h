// Single-letter option parser shared by every applet: one options string, one rules string, one bit mask.
#pragma once

#include <cstdint>
#include <unistd.h>  // optind, which callers read after the call

// Mask of the last getopt32 call (also its return value): bit n is the n-th option letter.
extern uint32_t option_mask32;

// Rules relating options to each other and bounding the remaining arguments;
// set by the applet before it calls getopt32; null means no rules.
extern const char *opt_complementary;

// Parses argv (null-terminated) against `options`. The further arguments are, in order:
// for each option letter followed by ':' a `char **` (or, for a list option named "L::"
// in the rules, an `llist **`), then for each counter rule ("LL") an `int *`.
// Any violation of the options or the rules ends the process through kx_show_usage().
// Afterwards optind indexes the first non-option argument.
uint32_t getopt32(char **argv, const char *options, ...);
