// Shell variables: the hash table with attributes and change handlers, positional parameters, locals, the environment.
#pragma once

#include <cstddef>

// Attribute bits of a variable, and request bits of an assignment.
enum {
    VAR_EXPORT = 0x01,        // passed to executed programs
    VAR_READONLY = 0x02,      // assignments and unset are refused
    VAR_FIXED_RECORD = 0x04,  // record not owned by the table: unset only marks it
    VAR_FIXED_TEXT = 0x08,    // text not owned (never freed)
    VAR_SCRATCH_TEXT = 0x10,  // text lives on the scratch stack
    VAR_UNSET = 0x20,         // no value
    VAR_NO_HANDLER = 0x40,    // request: do not call on_change
    VAR_NO_SET = 0x80,        // request: do nothing (command environment only)
    VAR_TEXT_OWNED = 0x100,   // request: text is a heap string handed over
};

struct shell_var {
    shell_var *next;                       // same bucket
    int flags;
    const char *text;                      // "name=value", or "name" (or stale) when unset
    void (*on_change)(const char *value);  // called with the new value before a change
};

constexpr int VAR_BUCKETS = 39;

// The positional parameters.
struct positional_params_t {
    int count;
    int getopts_index;   // OPTIND as a number
    int getopts_offset;  // position inside the current option word; -1 = none
    bool owned;          // values and array are heap copies of this shell
    char **values;       // null-terminated
};
extern positional_params_t positional_params;

// Assignments in front of the running regular built-in (null-terminated array
// of "name=value", or null); searched before the table by var_lookup_with_env.
extern const char *const *command_env;

// Set by the change handlers of MAIL and MAILPATH; the mail check clears it.
extern bool mail_path_changed;

// Hooks the later modules install at start-up (null: nothing to do).
extern void (*path_changed_hook)(const char *value);  // PATH changed (command lookup)
extern void (*options_changed_hook)();                // re-apply option effects after `local -`

// ---- names and numbers ------------------------------------------------------

const char *name_end(const char *text);
bool is_name(const char *text);
bool is_assignment(const char *text);
bool is_number(const char *text);
int to_number(const char *text);  // "Illegal number: %s" unwinds

// ---- the table --------------------------------------------------------------

// Links the eight built-in variables in (PS1 "# " for the super-user).
void vars_init();
// Assigns every environment entry holding '=' with VAR_EXPORT | VAR_FIXED_TEXT (used in place).
void vars_import_environ(char **env);

shell_var *var_find(const char *name);  // name or name=value
const char *var_lookup(const char *name);  // value, or null when missing or unset
const char *var_lookup_with_env(const char *name);
// The value part of a record, or null when it is unset.
const char *var_value(const shell_var *v);

shell_var *var_assign_text(const char *text, int flags);
shell_var *var_set(const char *name, const char *value, int flags);
int var_set_guarded(const char *name, const char *value, int flags);  // 1 when it failed
void var_assign_list(const char *const *words, int flags);
int var_unset(const char *name);  // 0, 1 read-only, 2 no such variable

// On the scratch stack: a null-terminated array of the texts of every
// variable whose flags & (on | off) == on.
char **var_list(int flags_on, int flags_off);
// The environment of an executed program.
inline char **var_environment() { return var_list(VAR_EXPORT, VAR_UNSET); }
int var_print_all(const char *prefix, int flags_on, int flags_off);

// On the scratch stack: text in single quotes, quotes themselves in double quotes.
char *quote_for_reuse(const char *text);

// ---- positional parameters -----------------------------------------------------

void params_set(char *const *args);  // heap copies; getopts state reset
void params_free(positional_params_t *p);

// ---- local variables --------------------------------------------------------

struct local_entry {
    local_entry *next;
    shell_var *var;     // null for a saved option set
    int saved_flags;
    const char *saved_text;  // for an option set: heap copy of the option flags
};

// Entries of the running function's frame, newest first.
extern local_entry *local_frame;

void local_make(const char *arg);
// Undoes every entry of local_frame, frees them and makes `outer` current again.
void locals_restore(local_entry *outer);
