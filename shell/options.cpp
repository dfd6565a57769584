// Shell options: the 14 flags with their letters and names, $- and the option parser of the command line and set.
#include "shell/options.h"

#include <cstdio>
#include <cstring>

#include "shell/runtime.h"
#include "shell/vars.h"

// Keeps the option flags and changes them from words such as -e, +x or -o name. One parser serves
// both start-up and the set command, and looks up letters and names in a table that shares its
// indexes with the flags. It changes flags as it reads, so those set before a bad option keep
// their new values when the error unwinds.
char shell_options[OPTION_COUNT];

// The order must match the OPT_ indexes. The last entry starts with NUL: it has no letter and can
// be reached only by name.
const char *const option_table[OPTION_COUNT] = {
    "eerrexit", "fnoglob",  "Iignoreeof", "iinteractive", "mmonitor",  "nnoexec", "sstdin",
    "xxtrace",  "vverbose", "Cnoclobber", "aallexport",   "bnotify",   "unounset", "\0vi",
};

namespace {

void list_options()
{
    out_string("Current option settings\n", stdout);
    for (int i = 0; i < OPTION_COUNT; i++)
        out_printf("%-16s%s\n", option_name(i), shell_options[i] == 1 ? "on" : "off");
}

void set_by_name(const char *name, char value)
{
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (std::strcmp(name, option_name(i)) == 0) {
            shell_options[i] = value;
            return;
        }
    }
    shell_fail("illegal option -o %s", name);
}

void set_by_letter(int letter, char value)
{
    for (int i = 0; i < OPTION_COUNT; i++) {
        // The first test skips the entry without a letter.
        if (option_letter(i) && option_letter(i) == letter) {
            shell_options[i] = value;
            return;
        }
    }
    shell_fail("illegal option -%c", letter);
}

} // namespace

char **options_parse(char **argv, bool from_command_line, option_parse_result *result)
{
    if (result) {
        result->command_string = false;
        result->login = false;
    }
    while (*argv) {
        const char *word = *argv;
        if (word[0] != '-' && word[0] != '+')
            break;
        // Step past the word before reading its letters, so that *argv is already the name an "o"
        // needs.
        argv++;
        char value = word[0] == '-' ? 1 : 0;
        if (word[0] == '-' && (word[1] == '\0' || (word[1] == '-' && word[2] == '\0'))) {
            if (!from_command_line) {
                if (word[1] == '\0') {
                    shell_options[OPT_xtrace] = 0;
                    shell_options[OPT_verbose] = 0;
                } else if (*argv == nullptr) {
                    char *none[] = {nullptr};
                    params_set(none);
                }
            }
            break;
        }
        if (from_command_line && word[0] == '-' && word[1] == '-') {
            // a long option word: only --login means anything
            if (std::strncmp(word + 2, "login", 5) == 0 && result)
                result->login = true;
            continue;
        }
        for (const char *p = word + 1; *p; p++) {
            int c = static_cast<unsigned char>(*p);
            // Each "o" takes one following word: "-eo noglob" sets errexit, then noglob, and
            // consumes both words. With no word left it prints the list.
            if (c == 'o') {
                if (*argv == nullptr) {
                    list_options();
                } else {
                    set_by_name(*argv, value);
                    argv++;
                }
            } else if (from_command_line && c == 'c') {
                if (result)
                    result->command_string = true;
            } else if (from_command_line && c == 'l') {
                if (result)
                    result->login = true;
            } else {
                set_by_letter(c, value);
            }
        }
    }
    return argv;
}

// Comparing with 1 leaves out the start-up value 2. With errexit and xtrace on, the result is
// "xe".
char *option_letters(char *buffer)
{
    char *p = buffer;
    for (int i = OPTION_COUNT - 1; i >= 0; i--)
        if (option_letter(i) && shell_options[i] == 1)
            *p++ = option_letter(i);
    *p = '\0';
    return buffer;
}
