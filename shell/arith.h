// Shell arithmetic: evaluates C-like integer expressions over shell variables.
#pragma once

// Error codes stored through arith_eval's error_out.
enum {
    ARITH_OK = 0,
    ARITH_SYNTAX = -1,
    ARITH_DIVIDE_BY_ZERO = -2,
    ARITH_NEGATIVE_EXPONENT = -3,
    ARITH_RECURSION = -5,
};

// Evaluates `text`; *error_out receives ARITH_OK or one of the codes above.
// Assignments made before an error stay made.
long arith_eval(const char *text, int *error_out);

// arith_eval under interrupt hold; any error unwinds with its message
// ("syntax error: <text>" for a syntax error).
long arith_expand(const char *text);
