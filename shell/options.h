// Shell options: the 14 flags with their letters and names, $- and the option parser of the command line and set.
#pragma once

// Indexes into shell_options, in table order.
enum {
    OPT_errexit = 0,
    OPT_noglob,
    OPT_ignoreeof,
    OPT_interactive,
    OPT_monitor,
    OPT_noexec,
    OPT_stdin,
    OPT_xtrace,
    OPT_verbose,
    OPT_noclobber,
    OPT_allexport,
    OPT_notify,
    OPT_nounset,
    OPT_vi,
    OPTION_COUNT
};

// One byte per option: 0 off, 1 on; 2 = "not given" during start-up only.
extern char shell_options[OPTION_COUNT];

// Each entry: the option letter (NUL for none) followed by the name, e.g. "eerrexit".
extern const char *const option_table[OPTION_COUNT];

inline bool option_on(int index) { return shell_options[index] == 1; }
inline char option_letter(int index) { return option_table[index][0]; }
inline const char *option_name(int index) { return option_table[index] + 1; }

// What options_parse found on the command line besides the option flags.
struct option_parse_result {
    bool command_string;  // -c: the first operand is the command text
    bool login;           // -l or --login
};

// Reads option words from argv (null-terminated; argv[0] is the first
// candidate, not the program name) while they start with '-' or '+'.
// A lone "-" or "--" ends the options and is consumed. `result` may be null
// when from_command_line is false. From `set`: after a lone "-" xtrace and
// verbose are cleared; after a "--" with nothing behind it the positional
// parameters are set to none. Returns the first operand (possibly the
// terminating null). Errors unwind through shell_fail.
char **options_parse(char **argv, bool from_command_line, option_parse_result *result);

// Writes the letters of the set options, last table entry first, into
// buffer (at least OPTION_COUNT + 1 bytes) and returns it: the value of $-.
char *option_letters(char *buffer);
