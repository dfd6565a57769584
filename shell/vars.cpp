// Shell variables: the hash table with attributes and change handlers, positional parameters, locals, the environment.
#include "shell/vars.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/messages.h"
#include "shell/options.h"
#include "shell/runtime.h"

// Stores shell variables as single "name=value" texts in a chained hash table, and also keeps the
// positional parameters and the locals of functions. Ordinary assignments end in var_assign_text:
// var_set first builds the text, then that function checks read-only, runs the change handler and
// swaps the text in. Flags on each record tell whether its record and text may be freed, so code
// that replaces a text must keep both in step. vars_init fills the table with the built-ins before
// vars_import_environ lays the environment over them. Refusals leave as unwinds, which run_guarded
// catches where something must be cleaned up first.
positional_params_t positional_params = {0, 1, -1, false, nullptr};
// Null when there are no assignments, otherwise a null-terminated list of "name=value" texts that
// var_lookup_with_env searches before the table.
const char *const *command_env = nullptr;
bool mail_path_changed = false;
void (*path_changed_hook)(const char *value) = nullptr;
void (*options_changed_hook)() = nullptr;
// Newest entry first. locals_restore undoes this list down to null and only then installs the
// outer list, so a function has to start with an empty list while its caller keeps the old head.
local_entry *local_frame = nullptr;

namespace {

shell_var *table[VAR_BUCKETS];

void mail_changed(const char *) { mail_path_changed = true; }

void path_changed(const char *value)
{
    if (path_changed_hook)
        path_changed_hook(value);
}

// An unset OPTIND (null value) starts getopts over, like OPTIND=1.
void optind_changed(const char *value)
{
    // to_number fails on a bad value. The index and offset are then untouched, because the failure
    // leaves before either is written.
    positional_params.getopts_index = value ? to_number(value) : 1;
    positional_params.getopts_offset = -1;
}

// For records and texts that did not come from malloc: free_text_of skips the text, and var_unset
// keeps the record linked.
constexpr int FIXED = VAR_FIXED_RECORD | VAR_FIXED_TEXT;
// These bits steer one call of var_assign_text and are masked out before the flags are stored in
// the record.
constexpr int REQUEST_BITS = VAR_NO_HANDLER | VAR_NO_SET | VAR_TEXT_OWNED;

// A text without '=' goes together with VAR_UNSET: the name is known and its handler attached, but
// it has no value.
struct builtin_var {
    const char *text;
    int flags;
    void (*on_change)(const char *);
};

constexpr int BUILTIN_COUNT = 8;
// The order matters: vars_init picks the entry at index 4 to give root a different prompt.
const builtin_var builtin_table[BUILTIN_COUNT] = {
    {"IFS= \t\n", FIXED, nullptr},
    {"MAIL", FIXED | VAR_UNSET, mail_changed},
    {"MAILPATH", FIXED | VAR_UNSET, mail_changed},
    {"PATH=/sbin:/usr/sbin:/bin:/usr/bin", FIXED, path_changed},
    {"PS1=$ ", FIXED, nullptr},
    {"PS2=> ", FIXED, nullptr},
    {"PS4=+ ", FIXED, nullptr},
    {"OPTIND=1", FIXED, optind_changed},
};

// The records of the built-in variables, part of the shell's state.
shell_var builtin_records[BUILTIN_COUNT];

// Built-in records lie in a static array, so the address alone tells that a record must not be
// passed to free.
bool is_builtin_record(const shell_var *v)
{
    return v >= builtin_records && v < builtin_records + BUILTIN_COUNT;
}

inline bool is_name_start(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool is_name_char(int c)
{
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// Length of the name part of "name" or "name=value".
inline std::size_t name_length(const char *text)
{
    const char *eq = std::strchr(text, '=');
    return eq ? std::size_t(eq - text) : std::strlen(text);
}

// Stops at '=' so that "PATH" and "PATH=/bin" land in the same bucket. The first character counts
// 17 times: "A=1" gives 65 * 16 + 65 = 1105 before the modulo.
unsigned hash_name(const char *name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    unsigned h = unsigned(*p) << 4;
    while (*p && *p != '=')
        h += *p++;
    return h % VAR_BUCKETS;
}

// Compares the names of two "name[=value]" texts.
bool same_name(const char *a, const char *b)
{
    while (*a == *b && *a && *a != '=') {
        a++;
        b++;
    }
    // Both texts must have reached the end of their names: "PS1" matches "PS1=x", but "PS1"
    // against "PS12" stops at '\0' and '2' and fails.
    return (*a == '\0' || *a == '=') && (*b == '\0' || *b == '=');
}

// Returns the link that points to the record, or the null link at the end of the chain if there is
// none. Callers insert or unlink by writing through it, so it must not be kept across other
// changes to that chain.
shell_var **find_slot(const char *name)
{
    shell_var **pp = &table[hash_name(name)];
    while (*pp && !same_name((*pp)->text, name))
        pp = &(*pp)->next;
    return pp;
}

void free_text_of(shell_var *v)
{
    if (!(v->flags & (VAR_FIXED_TEXT | VAR_SCRATCH_TEXT)))
        std::free(const_cast<char *>(v->text));
}

// Null means there is no '=' at all; "name=" gives an empty string instead. Callers rely on the
// difference.
const char *value_of_text(const char *text)
{
    const char *eq = std::strchr(text, '=');
    return eq ? eq + 1 : nullptr;
}

// Every record whose flags & (on | off) == on, on the scratch stack, null-terminated.
shell_var **collect(int flags_on, int flags_off, std::size_t *count)
{
    int mask = flags_on | flags_off;
    std::size_t n = 0;
    for (shell_var *b : table)
        for (shell_var *v = b; v; v = v->next)
            if ((v->flags & mask) == flags_on)
                n++;
    // The first pass only counts, so that the block has the exact size. The extra slot holds the
    // terminating null, also when nothing matches.
    auto **list = static_cast<shell_var **>(scratch_alloc((n + 1) * sizeof(shell_var *)));
    std::size_t i = 0;
    for (shell_var *b : table)
        for (shell_var *v = b; v; v = v->next)
            if ((v->flags & mask) == flags_on)
                list[i++] = v;
    list[i] = nullptr;
    *count = n;
    return list;
}

int compare_by_name(const void *a, const void *b)
{
    const char *s = (*static_cast<shell_var *const *>(a))->text;
    const char *t = (*static_cast<shell_var *const *>(b))->text;
    while (*s == *t && *s && *s != '=') {
        s++;
        t++;
    }
    // '=' counts as the end of the name. By its character code (61) it would sort "A=1" after
    // "A1=2", since '1' is 49; as 0 it puts the shorter name first.
    int c = (*s == '=') ? 0 : static_cast<unsigned char>(*s);
    int d = (*t == '=') ? 0 : static_cast<unsigned char>(*t);
    return c - d;
}

} // namespace

// ---- names and numbers ------------------------------------------------------

const char *name_end(const char *text)
{
    // Returning the start itself means "no name here", which is why callers compare the result
    // with text as well as looking at the character it points to.
    if (!is_name_start(static_cast<unsigned char>(*text)))
        return text;
    while (is_name_char(static_cast<unsigned char>(*++text))) {
    }
    return text;
}

bool is_name(const char *text)
{
    const char *end = name_end(text);
    return end != text && *end == '\0';
}

bool is_assignment(const char *text)
{
    const char *end = name_end(text);
    return end != text && *end == '=';
}

bool is_number(const char *text)
{
    if (!*text)
        return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Takes digits only, so a sign or a blank is refused and the result lies between 0 and INT_MAX.
// Anything else leaves through shell_fail and does not return.
int to_number(const char *text)
{
    if (is_number(text)) {
        // strtol reports overflow through errno and does not clear it on success, so an old error
        // would make a good number look illegal.
        errno = 0;
        char *end;
        long v = std::strtol(text, &end, 10);
        // a number too big for an int is as illegal as one with letters
        if (errno == 0 && v <= INT_MAX)
            return int(v);
    }
    shell_fail("Illegal number: %s", text);
}

// ---- the table --------------------------------------------------------------

void vars_init()
{
    interrupt_hold_scope hold;
    // Empties the table first, so a repeated call starts afresh. The head moves on before the
    // record is freed, because next is read from that record.
    for (shell_var *&head : table) {
        while (head) {
            shell_var *v = head;
            head = v->next;
            free_text_of(v);
            if (!is_builtin_record(v))
                std::free(v);
        }
    }
    for (int i = 0; i < BUILTIN_COUNT; i++) {
        shell_var *v = &builtin_records[i];
        v->flags = builtin_table[i].flags;
        v->text = builtin_table[i].text;
        v->on_change = builtin_table[i].on_change;
        if (i == 4 && geteuid() == 0)
            v->text = "PS1=# ";
        shell_var **slot = find_slot(v->text);
        v->next = *slot;
        *slot = v;
    }
}

// The entries are stored in place, not copied (VAR_FIXED_TEXT), so the strings of env must stay
// alive and unchanged as long as the variables use them. Entries without '=' are skipped.
void vars_import_environ(char **env)
{
    for (; env && *env; env++) {
        char *entry = *env;
        if (!std::strchr(entry, '='))
            continue;
        // A value its change handler refuses (OPTIND=abc) must not end the
        // shell before it has started: it is reported and left out, and the
        // variable keeps the value a new shell gives it.
        run_guarded([&] { var_assign_text(entry, VAR_EXPORT | VAR_FIXED_TEXT); });
    }
}

shell_var *var_find(const char *name)
{
    return *find_slot(name);
}

// Null stands for missing or unset; a variable that is set but has no '=' in its text yields the
// empty text, so callers can tell the two apart.
const char *var_value(const shell_var *v)
{
    if (!v || (v->flags & VAR_UNSET))
        return nullptr;
    const char *value = value_of_text(v->text);
    return value ? value : shell_state.empty_text;
}

const char *var_lookup(const char *name)
{
    return var_value(var_find(name));
}

const char *var_lookup_with_env(const char *name)
{
    // the last assignment of a name in front of the command wins
    const char *found = nullptr;
    if (command_env)
        for (const char *const *p = command_env; *p; p++)
            if (same_name(*p, name)) {
                const char *value = value_of_text(*p);
                found = value ? value : shell_state.empty_text;
            }
    return found ? found : var_lookup(name);
}

// Takes "name" or "name=value". With VAR_TEXT_OWNED the malloc'd text passes to this function,
// which stores it or frees it on the paths that don't. VAR_FIXED_TEXT and VAR_SCRATCH_TEXT store
// the pointer as it is; without any of the three a copy is made.
shell_var *var_assign_text(const char *text, int flags)
{
    interrupt_hold_scope hold;
    if (option_on(OPT_allexport))
        flags |= VAR_EXPORT;

    shell_var **slot = find_slot(text);
    shell_var *v = *slot;
    if (v) {
        if (v->flags & VAR_READONLY) {
            std::size_t len = name_length(text);
            if (flags & VAR_TEXT_OWNED)
                std::free(const_cast<char *>(text));
            // The name is printed from the record because text may just have been freed; the
            // length was taken before that and fits both, as the names are equal.
            shell_fail("%.*s: is read only", int(len), v->text);
        }
        // VAR_NO_SET makes this a pure lookup: the existing record comes back with value, flags
        // and handler untouched, or null if there is none.
        if (flags & VAR_NO_SET) {
            if (flags & VAR_TEXT_OWNED)
                std::free(const_cast<char *>(text));
            return v;
        }
        if (v->on_change && !(flags & VAR_NO_HANDLER)) {
            const char *value = (flags & VAR_UNSET) ? nullptr : value_of_text(text);
            if (!value && !(flags & VAR_UNSET))
                value = shell_state.empty_text;
            // The handler runs before anything is replaced, so a refusal keeps the old value: with
            // OPTIND=abc, to_number fails and the old text stays. The guard is there to free an
            // owned text before the unwind goes on.
            int kind = run_guarded([&] { v->on_change(value); });
            if (kind >= 0) {
                if (flags & VAR_TEXT_OWNED)
                    std::free(const_cast<char *>(text));
                unwind_rethrow(kind);
            }
        }
        // copy before the old text goes: the new one may be part of it
        if (!(flags & (VAR_TEXT_OWNED | VAR_FIXED_TEXT | VAR_SCRATCH_TEXT)))
            text = shell_strdup(text);
        free_text_of(v);
        // Attributes such as VAR_EXPORT survive a new value. The bits left out describe the old
        // text, its ownership and its unset state, and would be wrong for the new one.
        flags |= v->flags & ~(VAR_FIXED_TEXT | VAR_SCRATCH_TEXT | VAR_UNSET | VAR_TEXT_OWNED);
    } else {
        if (flags & VAR_NO_SET) {
            if (flags & VAR_TEXT_OWNED)
                std::free(const_cast<char *>(text));
            return nullptr;
        }
        // nothing is linked in before both allocations succeeded
        if (!(flags & (VAR_TEXT_OWNED | VAR_FIXED_TEXT | VAR_SCRATCH_TEXT)))
            text = shell_strdup(text);
        v = static_cast<shell_var *>(std::malloc(sizeof(shell_var)));
        if (!v) {
            // Unless it is fixed or scratch, the text is by now either handed over or copied
            // above, so it has to be freed here.
            if (!(flags & (VAR_FIXED_TEXT | VAR_SCRATCH_TEXT)))
                std::free(const_cast<char *>(text));
            shell_fail("%s", kx_msg_memory_exhausted);
        }
        v->next = *slot;
        v->on_change = nullptr;
        *slot = v;
    }
    v->text = text;
    v->flags = flags & ~REQUEST_BITS;
    return v;
}

shell_var *var_set(const char *name, const char *value, int flags)
{
    const char *end = name_end(name);
    std::size_t len = name_length(name);
    // The valid name must reach as far as the '=' or the end: for "a-b" name_end stops after 1
    // character while the length is 3, so it is refused.
    if (len == 0 || std::size_t(end - name) != len)
        shell_fail("%.*s: bad variable name", int(len), name);

    interrupt_hold_scope hold;
    char *text;
    if (!value) {
        flags |= VAR_UNSET;
        text = static_cast<char *>(shell_alloc(len + 1));
        std::memcpy(text, name, len);
        text[len] = '\0';
    } else {
        std::size_t vlen = std::strlen(value);
        // Two extra bytes for '=' and the final null: "A" with "xy" needs 1 + 2 + 2 = 5.
        text = static_cast<char *>(shell_alloc(len + vlen + 2));
        std::memcpy(text, name, len);
        text[len] = '=';
        std::memcpy(text + len + 1, value, vlen + 1);
    }
    return var_assign_text(text, flags | VAR_TEXT_OWNED);
}

// Returns 0 when the variable was set and 1 when the assignment was refused.
int var_set_guarded(const char *name, const char *value, int flags)
{
    int kind = run_guarded([&] { var_set(name, value, flags); });
    if (kind < 0)
        return 0;
    // only a refused assignment becomes a status; an interrupt or a trapped
    // signal taken on the way out goes on to its handler
    if (kind != unwind_error)
        unwind_rethrow(kind);
    unwind_go_on();
    return 1;
}

// Not all or nothing: if a word is refused, the unwind leaves the words before it assigned.
void var_assign_list(const char *const *words, int flags)
{
    interrupt_hold_scope hold;
    for (; words && *words; words++)
        var_assign_text(*words, flags);
}

// Returns 0 when the variable was unset, 1 when it is read-only and 2 when it does not exist.
int var_unset(const char *name)
{
    shell_var **slot = find_slot(name);
    shell_var *v = *slot;
    if (!v)
        return 2;
    if (v->flags & VAR_READONLY)
        return 1;
    interrupt_hold_scope hold;
    if (v->flags & VAR_FIXED_RECORD) {
        std::size_t len = name_length(name);
        char *copy = static_cast<char *>(shell_alloc(len + 1));
        std::memcpy(copy, name, len);
        copy[len] = '\0';
        // A fixed record stays in the table and becomes unset through the normal path, so its
        // change handler sees null. The guard lets the copied name be freed before a refusal goes
        // on.
        int kind = run_guarded([&] { var_set(copy, nullptr, 0); });
        std::free(copy);
        if (kind >= 0)
            unwind_rethrow(kind);
        // Done by hand because var_assign_text carries the export attribute over to the new state.
        v->flags &= ~VAR_EXPORT;
    } else {
        *slot = v->next;
        free_text_of(v);
        std::free(v);
    }
    return 0;
}

// The array lives on the scratch stack and its strings still belong to the records, so the result
// is good only until the scratch memory is released or one of those variables changes.
char **var_list(int flags_on, int flags_off)
{
    std::size_t n;
    shell_var **records = collect(flags_on, flags_off, &n);
    // the record pointers are replaced in place by their texts
    char **texts = reinterpret_cast<char **>(records);
    for (std::size_t i = 0; i < n; i++)
        texts[i] = const_cast<char *>(records[i]->text);
    return texts;
}

int var_print_all(const char *prefix, int flags_on, int flags_off)
{
    scratch_mark_scope mark;
    std::size_t n;
    shell_var **records = collect(flags_on, flags_off, &n);
    std::qsort(records, n, sizeof(shell_var *), compare_by_name);
    for (std::size_t i = 0; i < n; i++) {
        const shell_var *v = records[i];
        const char *value = var_value(v);
        const char *quoted = "";
        const char *eq = "";
        if (value) {
            // The quoted text also goes on the scratch stack; the mark at the top releases it
            // together with the record list.
            quoted = quote_for_reuse(value);
            eq = "=";
        }
        // An unset variable prints as its bare name. With prefix "export", a set one reads export
        // A='x' and an unset one export A.
        out_printf("%s%s%.*s%s%s\n", prefix, *prefix ? " " : "", int(name_length(v->text)), v->text,
                   eq, quoted);
    }
    return 0;
}

// Cuts the text into runs, putting single quotes round ordinary characters and double quotes round
// runs of single quotes: it's becomes 'it'"'"'s'. The result is a scratch string.
char *quote_for_reuse(const char *text)
{
    char *p = scratch_top();
    // An empty value still needs a visible word, so it becomes a pair of quotes.
    if (!*text) {
        p = scratch_put_text("''", 2, p);
    }
    while (*text) {
        char quote = *text == '\'' ? '"' : '\'';
        std::size_t run = 0;
        // The run goes on while characters are of the same kind as its first one, so it holds at
        // least one character and the outer loop always advances.
        while (text[run] && (text[run] == '\'') == (quote == '"'))
            run++;
        // Room for the run and its two quotes. The reserve may move the string, so p is taken from
        // its result.
        p = scratch_reserve(run + 2, p);
        *p++ = quote;
        std::memcpy(p, text, run);
        p += run;
        *p++ = quote;
        text += run;
    }
    p = scratch_put_char('\0', p);
    return scratch_claim(p);
}

// ---- positional parameters -----------------------------------------------------

void params_set(char *const *args)
{
    interrupt_hold_scope hold;
    std::size_t n = 0;
    while (args[n])
        n++;
    // copy first: the new parameters may be the old ones (set -- "$@")
    auto **values = static_cast<char **>(shell_alloc((n + 1) * sizeof(char *)));
    for (std::size_t i = 0; i < n; i++)
        values[i] = shell_strdup(args[i]);
    // params_free walks the values up to this null, not by the count.
    values[n] = nullptr;
    // Has to come after the copying, and before the count is set, since params_free leaves the
    // count alone.
    params_free(&positional_params);
    positional_params.count = int(n);
    positional_params.values = values;
    positional_params.owned = true;
    positional_params.getopts_index = 1;
    positional_params.getopts_offset = -1;
}

void params_free(positional_params_t *p)
{
    // Values that are not owned, such as those start-up points into argv, are left untouched.
    if (!p->owned || !p->values)
        return;
    interrupt_hold_scope hold;
    for (char **v = p->values; *v; v++)
        std::free(*v);
    std::free(p->values);
    p->values = nullptr;
    p->owned = false;
}

// ---- local variables --------------------------------------------------------

void local_make(const char *arg)
{
    interrupt_hold_scope hold;
    auto *e = static_cast<local_entry *>(shell_alloc(sizeof(local_entry)));
    // "local -" saves all the option settings; a null var marks such an entry for locals_restore.
    if (arg[0] == '-' && arg[1] == '\0') {
        char *saved = static_cast<char *>(shell_alloc(OPTION_COUNT));
        std::memcpy(saved, shell_options, OPTION_COUNT);
        e->var = nullptr;
        e->saved_flags = 0;
        e->saved_text = saved;
        e->next = local_frame;
        local_frame = e;
        return;
    }
    std::size_t len = name_length(arg);
    if (len == 0 || std::size_t(name_end(arg) - arg) != len) {
        std::free(e);
        shell_fail("%.*s: bad variable name", int(len), arg);
    }
    bool has_value = arg[len] == '=';
    shell_var *v = var_find(arg);
    if (v) {
        e->var = v;
        e->saved_flags = v->flags;
        // The entry now holds the only claim to the old text. VAR_FIXED_RECORD also keeps the
        // record from being freed by an unset inside the function, so e->var stays valid.
        e->saved_text = v->text;
        // keep the saved text alive however the function changes the variable
        v->flags |= VAR_FIXED_RECORD | VAR_FIXED_TEXT;
        // pushed before assigning so that a refused assignment is still undone
        e->next = local_frame;
        local_frame = e;
        if (has_value)
            var_assign_text(arg, 0);
    } else {
        // The new variable gets a fixed record for the same reason, and is unset when no value was
        // given. The entry is not linked yet, so a failure only has to free it.
        int kind = run_guarded([&] {
            e->var = var_assign_text(arg, has_value ? VAR_FIXED_RECORD : VAR_FIXED_RECORD | VAR_UNSET);
        });
        if (kind >= 0) {
            std::free(e);
            unwind_rethrow(kind);
        }
        // VAR_UNSET alone is the mark by which locals_restore knows that the variable has to be
        // removed.
        e->saved_flags = VAR_UNSET;
        e->saved_text = nullptr;
        e->next = local_frame;
        local_frame = e;
    }
}

// Goes from the newest entry to the oldest, so a variable made local twice ends at its first
// value: x=1, then local x=2 and local x=3, goes back to 2 and then to 1.
void locals_restore(local_entry *outer)
{
    interrupt_hold_scope hold;
    while (local_frame) {
        local_entry *e = local_frame;
        local_frame = e->next;
        shell_var *v = e->var;
        if (!v) {
            std::memcpy(shell_options, e->saved_text, OPTION_COUNT);
            std::free(const_cast<char *>(e->saved_text));
            if (options_changed_hook)
                options_changed_hook();
        } else if (e->saved_flags == VAR_UNSET) {
            // It did not exist before the function made it: it goes away,
            // also when the function made it read-only. (An unset variable
            // that existed, exported or read-only, is put back below.)
            v->flags &= ~(VAR_FIXED_RECORD | VAR_READONLY);
            // Clearing both flags first is what makes this unlink and free the record; a fixed one
            // would merely become unset, and a read-only one would be refused.
            var_unset(v->text);
        } else {
            // The text is put back without var_assign_text, so the handler has to be told here: an
            // OPTIND of 3 sets the getopts index to 3 again and clears its offset to -1.
            if (v->on_change)
                v->on_change((e->saved_flags & VAR_UNSET) ? nullptr : value_of_text(e->saved_text));
            // Frees only a text assigned inside the function. If there was none, VAR_FIXED_TEXT is
            // still set and protects the saved text, which is the same pointer; the flags must
            // therefore be restored after this call.
            free_text_of(v);
            v->flags = e->saved_flags;
            v->text = e->saved_text;
        }
        std::free(e);
    }
    local_frame = outer;
}
