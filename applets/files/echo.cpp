// echo: writes its arguments, optionally decoding backslash escapes.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "lib/libkx.h"

// Leading words made only of n, e and E (after a "-") are options.
static bool is_option_word(const char *arg)
{
    if (arg[0] != '-' || !arg[1])
        return false;
    for (const char *p = arg + 1; *p; p++)
        if (*p != 'n' && *p != 'e' && *p != 'E')
            return false;
    return true;
}

int echo_main(int argc, char **argv)
{
    (void)argc;
    if (dup2(STDOUT_FILENO, STDOUT_FILENO) != STDOUT_FILENO)
        return 255;

    bool newline = true, escapes = false;
    char **arg = argv + 1;
    for (; *arg && is_option_word(*arg); arg++) {
        for (const char *p = *arg + 1; *p; p++) {
            if (*p == 'n')
                newline = false;
            else if (*p == 'e')
                escapes = true;
        }
    }

    for (bool first = true; *arg; arg++, first = false) {
        if (!first)
            putchar(' ');
        if (!escapes) {
            fputs(*arg, stdout);
            continue;
        }
        const char *p = *arg;
        while (*p) {
            if (*p != '\\') {
                putchar(*p++);
                continue;
            }
            p++;
            if (*p == 'c')
                goto done;
            // \0NNN is read like \NNN.
            if (*p == '0' && p[1] >= '0' && p[1] <= '7')
                p++;
            putchar(kx_process_escape_sequence(&p));
        }
    }
    if (newline)
        putchar('\n');
done:
    // A write that failed while the buffer was passed straight through leaves
    // nothing for the flush to fail on: the error flag remembers it.
    return (fflush(stdout) != 0 || ferror(stdout)) ? 255 : 0;
}
