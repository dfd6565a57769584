// The daemon's configuration file: global, user, group and directory blocks, and the option lookup.
#include "config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include "control.h"
#include "login.h"
#include "session.h"

char *configpath = const_cast<char *>("/etc/wharfd.conf");
unsigned char userinfo_set = 0;

namespace {

// A re-read may store a value this much longer than the one read, in place,
// so that texts handed out by config_getoption stay valid.
constexpr size_t reread_room = 256;
// Longest line (a longer one is read as several lines).
constexpr size_t line_max = 511;

struct config_option {
    char *name;
    char *value;  // room for strlen(value) + reread_room + 1 bytes
    config_option *next;
};

struct config_directory;

struct config_section {
    config_option *options = nullptr;
    config_directory *directories = nullptr;
};

struct config_directory {
    char *path;
    config_section section;  // options only: directory blocks do not nest
    config_directory *next;
};

struct config_user_block {
    char *name;
    config_section section;
    config_user_block *next;
};

struct resolved_user {
    struct passwd pw;
    resolved_user *next;
};

struct resolved_group {
    struct group gr;
    resolved_group *next;
};

struct config_group_block {
    resolved_user *users;
    resolved_group *groups;
    char *members;  // as written: comma-separated
    config_section section;
    config_group_block *next;
};

config_section config_global;
config_user_block *config_users = nullptr;
config_group_block *config_groups = nullptr;
bool groups_expanded = false;

// ---- reading ----

// Cut a "#" comment that stands outside double quotes. False when the line
// is to be dropped: a quote before the "#" that is never closed.
bool cut_comment(char *line)
{
    bool quoted = false;
    for (char *p = line; *p; p++) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == '#') {
            if (!quoted) {
                *p = '\0';
                return true;
            }
            if (!strchr(p, '"'))
                return false;
        }
    }
    return true;
}

// Leading blanks and the newline go, then the comment. False: drop the line.
bool prepare_line(char *buf, char **out)
{
    buf[strcspn(buf, "\n")] = '\0';
    char *line = buf + strspn(buf, " \t");
    if (!cut_comment(line))
        return false;
    *out = line;
    return true;
}

// Replace every occurrence of what (two characters) by its brace alone,
// left to right, one space per occurrence.
void squeeze(char *line, const char *what, char keep)
{
    char *out = line;
    for (char *in = line; *in;) {
        if (in[0] == what[0] && in[1] == what[1]) {
            *out++ = keep;
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

char *copy_text(const char *text, size_t len, size_t room)
{
    char *copy = static_cast<char *>(malloc(len + room + 1));
    if (copy) {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

[[noreturn]] void memory_error_exit()
{
    control_printf(2, "421 Memory error while handling config file.");
    exit(1);
}

// An option line: NAME="VALUE with nothing between the name, the equals
// sign and the quote; the value runs to the next quote or the line's end.
// Both parts must be non-empty. Returns false only when memory ran out.
bool add_option(config_section *section, const char *line)
{
    const char *eq = strchr(line, '=');
    if (!eq || eq == line || eq[1] != '"')
        return true;
    const char *value = eq + 2;
    size_t vlen = strcspn(value, "\"");
    if (vlen == 0)
        return true;
    auto *opt = static_cast<config_option *>(malloc(sizeof(config_option)));
    if (!opt)
        return false;
    opt->name = copy_text(line, static_cast<size_t>(eq - line), 0);
    opt->value = copy_text(value, vlen, reread_room);
    opt->next = nullptr;
    if (!opt->name || !opt->value) {
        free(opt->name);
        free(opt->value);
        free(opt);
        return false;
    }
    config_option **link = &section->options;
    while (*link)
        link = &(*link)->next;
    *link = opt;
    return true;
}

// The path between the line's first two double quotes, empty without them.
bool add_directory(config_section *section, const char *line, config_section **opened)
{
    const char *path = "";
    size_t len = 0;
    if (const char *q1 = strchr(line, '"')) {
        if (const char *q2 = strchr(q1 + 1, '"')) {
            path = q1 + 1;
            len = static_cast<size_t>(q2 - path);
        }
    }
    auto *dir = static_cast<config_directory *>(malloc(sizeof(config_directory)));
    if (!dir)
        return false;
    dir->path = copy_text(path, len, 0);
    if (!dir->path) {
        free(dir);
        return false;
    }
    dir->section = config_section{};
    dir->next = nullptr;
    config_directory **link = &section->directories;
    while (*link)
        link = &(*link)->next;
    *link = dir;
    *opened = &dir->section;
    return true;
}

// Text after prefix up to the "{".
const char *block_name(const char *line, size_t prefix, size_t *len)
{
    const char *name = line + prefix;
    *len = strcspn(name, "{");
    return name;
}

enum class reading { top, block, directory, stop };

// Open the block that a top-level line names, if any.
reading open_block(char *line, config_section **current)
{
    squeeze(line, " {", '{');
    squeeze(line, "{ ", '{');
    squeeze(line, " }", '}');
    squeeze(line, "} ", '}');
    size_t len;
    if (strcasecmp(line, "global{") == 0) {
        *current = &config_global;
        return reading::block;
    }
    if (strncmp(line, "user ", 5) == 0) {
        const char *name = block_name(line, 5, &len);
        auto *ub = static_cast<config_user_block *>(malloc(sizeof(config_user_block)));
        if (!ub) {
            control_printf(2, "421 Memory error while reading config file.");
            return reading::stop;
        }
        ub->name = copy_text(name, len, 0);
        if (!ub->name) {
            free(ub);
            control_printf(2, "421 Memory error while handling config file.");
            return reading::stop;
        }
        ub->section = config_section{};
        ub->next = nullptr;
        config_user_block **link = &config_users;
        while (*link)
            link = &(*link)->next;
        *link = ub;
        *current = &ub->section;
        return reading::block;
    }
    if (strncmp(line, "group ", 6) == 0) {
        const char *members = block_name(line, 6, &len);
        auto *gb = static_cast<config_group_block *>(malloc(sizeof(config_group_block)));
        if (!gb)
            memory_error_exit();
        gb->members = copy_text(members, len, 0);
        if (!gb->members)
            memory_error_exit();
        gb->users = nullptr;
        gb->groups = nullptr;
        gb->section = config_section{};
        gb->next = nullptr;
        config_group_block **link = &config_groups;
        while (*link)
            link = &(*link)->next;
        *link = gb;
        *current = &gb->section;
        return reading::block;
    }
    return reading::top;
}

// Reading stops; the daemon goes on with what was read.
reading out_of_memory()
{
    control_printf(2, "421 Memory error while reading config file.");
    return reading::stop;
}

void read_config(FILE *file)
{
    char buf[line_max + 1];
    reading where = reading::top;
    config_section *block = nullptr, *dir = nullptr;
    while (where != reading::stop && fgets(buf, sizeof buf, file)) {
        char *line;
        if (!prepare_line(buf, &line))
            continue;
        switch (where) {
        case reading::top:
            if (strchr(line, '{'))
                where = open_block(line, &block);
            break;
        case reading::block:
            if (strchr(line, '}'))
                where = reading::top;
            else if (!*line)
                break;
            else if (strstr(line, "directory") && strchr(line, '{'))
                where = add_directory(block, line, &dir) ? reading::directory : out_of_memory();
            else if (!add_option(block, line))
                where = out_of_memory();
            break;
        case reading::directory:
            if (strchr(line, '}'))
                where = reading::block;
            else if (*line && !add_option(dir, line))
                where = out_of_memory();
            break;
        case reading::stop:
            break;
        }
    }
}

// ---- lookup ----

config_option *find_option(config_option *list, const char *name)
{
    for (; list; list = list->next)
        if (strcasecmp(list->name, name) == 0)
            return list;
    return nullptr;
}

// The process's current directory with "/" appended, computed at most once
// per lookup.
struct cwd_slash {
    char text[line_max + 2];
    bool known = false;

    const char *get()
    {
        if (!known) {
            if (!getcwd(text, line_max + 1))
                text[0] = '\0';
            strcat(text, "/");
            known = true;
        }
        return text;
    }
};

// Among the section's directory blocks that contain the current directory
// and set the option, the one with the longest path; the first of equals.
config_option *find_directory_option(config_section *section, const char *name, cwd_slash *cwd)
{
    config_option *best = nullptr;
    size_t best_len = 0;
    for (config_directory *d = section->directories; d; d = d->next) {
        size_t len = strlen(d->path);
        if (best && len <= best_len)
            continue;
        const char *here = cwd->get();
        if (strncmp(here, d->path, len) != 0 || here[len] != '/')
            continue;
        if (config_option *opt = find_option(d->section.options, name)) {
            best = opt;
            best_len = len;
        }
    }
    return best;
}

config_option *section_lookup(config_section *section, const char *name, cwd_slash *cwd)
{
    if (config_option *opt = find_directory_option(section, name, cwd))
        return opt;
    return find_option(section->options, name);
}

bool user_in_group_block(const config_group_block *gb)
{
    for (const resolved_user *u = gb->users; u; u = u->next)
        if (strcmp(u->pw.pw_name, user) == 0)
            return true;
    for (const resolved_group *g = gb->groups; g; g = g->next) {
        if (g->gr.gr_gid == userinfo.pw_gid)
            return true;
        for (char **m = g->gr.gr_mem; *m; m++)
            if (strcmp(*m, user) == 0)
                return true;
    }
    return false;
}

// ---- group members ----

char *dup_or_die(const char *text)
{
    char *copy = strdup(text ? text : "");
    if (!copy)
        memory_error_exit();
    return copy;
}

void add_resolved_user(config_group_block *gb, const struct passwd *pw)
{
    auto *u = static_cast<resolved_user *>(calloc(1, sizeof(resolved_user)));
    if (!u)
        memory_error_exit();
    u->pw.pw_name = dup_or_die(pw->pw_name);
    u->pw.pw_passwd = dup_or_die(pw->pw_passwd);
    u->pw.pw_uid = pw->pw_uid;
    u->pw.pw_gid = pw->pw_gid;
    u->pw.pw_gecos = dup_or_die(pw->pw_gecos);
    u->pw.pw_dir = dup_or_die(pw->pw_dir);
    u->pw.pw_shell = dup_or_die(pw->pw_shell);
    resolved_user **link = &gb->users;
    while (*link)
        link = &(*link)->next;
    *link = u;
}

void add_resolved_group(config_group_block *gb, const struct group *gr)
{
    auto *g = static_cast<resolved_group *>(calloc(1, sizeof(resolved_group)));
    if (!g)
        memory_error_exit();
    g->gr.gr_name = dup_or_die(gr->gr_name);
    g->gr.gr_passwd = dup_or_die(gr->gr_passwd);
    g->gr.gr_gid = gr->gr_gid;
    size_t n = 0;
    while (gr->gr_mem && gr->gr_mem[n])
        n++;
    g->gr.gr_mem = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (!g->gr.gr_mem)
        memory_error_exit();
    for (size_t i = 0; i < n; i++)
        g->gr.gr_mem[i] = dup_or_die(gr->gr_mem[i]);
    resolved_group **link = &gb->groups;
    while (*link)
        link = &(*link)->next;
    *link = g;
}

// An item names an id only when it is wholly a number (decimal, 0x hex or
// leading-0 octal): "0day" is an account name, not uid 0.
// Read as 64 bits: an id above 2^31 overflows a 32-bit long.
bool read_id(const char *text, long long *id)
{
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0)
        return false;
    *id = v;
    return true;
}

void resolve_members(config_group_block *gb)
{
    char *list = dup_or_die(gb->members);
    char *save = nullptr;
    for (char *item = strtok_r(list, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        long long id;
        if (item[0] == '@') {
            const char *g = item + 1;
            const struct group *gr =
                read_id(g, &id) ? getgrgid(static_cast<gid_t>(id)) : getgrnam(g);
            if (gr)
                add_resolved_group(gb, gr);
        } else {
            const struct passwd *pw =
                read_id(item, &id) ? getpwuid(static_cast<uid_t>(id)) : getpwnam(item);
            if (pw)
                add_resolved_user(gb, pw);
        }
    }
    free(list);
}

// ---- freeing (tests read many files in one process) ----

void free_options(config_option *o)
{
    while (o) {
        config_option *next = o->next;
        free(o->name);
        free(o->value);
        free(o);
        o = next;
    }
}

void free_section(config_section *s)
{
    free_options(s->options);
    for (config_directory *d = s->directories; d;) {
        config_directory *next = d->next;
        free(d->path);
        free_options(d->section.options);
        free(d);
        d = next;
    }
    *s = config_section{};
}

// Numbers of the re-read: text that reads as negative counts as zero, so it
// falls back to the default like an empty value. 64 bits whatever long is,
// so that a value past INT_MAX is seen as such where long has 32 bits.
long long read_number(const char *text, bool base0)
{
    long long v = strtoll(text, nullptr, base0 ? 0 : 10);
    return v < 0 ? 0 : v;
}

// The options that a re-read changes, in the order the lines are tested.
const char *const reread_keys[] = {
    "HELLO_STRING", "QUIT_MSG", "XFERBUFSIZE", "DATA_TIMEOUT", "CONTROL_TIMEOUT", "USERLIMIT_GLOBAL",
    "USERLIMIT_SINGLEUSER", "USERLIMIT_HOST", "DENY_LOGIN", "XFER_DELAY", "GZ_UPLOAD",
};

void reread_config(FILE *file)
{
    char buf[line_max + 1];
    int braces = 0;
    while (fgets(buf, sizeof buf, file)) {
        char *line;
        if (!prepare_line(buf, &line))
            continue;
        if (strchr(line, '{'))
            braces++;
        const char *key = nullptr;
        for (const char *k : reread_keys)
            if (strstr(line, k)) {
                key = k;
                break;
            }
        const char *quote = strchr(line, '"');
        if (!key || !quote || braces != 1)
            continue;
        const char *value = quote + 1;
        size_t len = strcspn(value, "\"");
        config_option *opt = find_option(config_global.options, key);
        if (opt && len < reread_room) {
            memcpy(opt->value, value, len);
            opt->value[len] = '\0';
        }
    }
}

}  // namespace

void config_init()
{
    if (!configpath)
        return;
    FILE *file = fopen(configpath, "r");
    if (!file) {
        control_printf(2, "421 Unable to open configuration file.");
        exit(1);
    }
    read_config(file);
    fclose(file);
}

const char *config_getoption(const char *name)
{
    cwd_slash cwd;
    if (userinfo_set) {
        for (config_user_block *ub = config_users; ub; ub = ub->next) {
            if (strcmp(ub->name, user) != 0)
                continue;
            if (config_option *opt = section_lookup(&ub->section, name, &cwd))
                return opt->value;
        }
        for (config_group_block *gb = config_groups; gb; gb = gb->next) {
            // A group block with only directory blocks is passed over.
            if (!gb->section.options || !user_in_group_block(gb))
                continue;
            if (config_option *opt = section_lookup(&gb->section, name, &cwd))
                return opt->value;
        }
    }
    if (config_option *opt = section_lookup(&config_global, name, &cwd))
        return opt->value;
    return "";
}

void Reread_Config_File()
{
    if (!configpath)
        return;
    FILE *file = fopen(configpath, "r");
    if (!file)
        return;
    reread_config(file);
    fclose(file);

    // The buffer size is bounded as at start-up: a huge value must not
    // overflow the transfer buffer's size computation.
    long long size = read_number(config_getoption("XFERBUFSIZE"), true);
    xfer_bufsize = size == 0 || size > 1000000 ? 64000 : static_cast<int>(size);
    long long t = read_number(config_getoption("CONTROL_TIMEOUT"), false);
    control_timeout = t == 0 || t > INT_MAX ? 300 : static_cast<int>(t);
    t = read_number(config_getoption("DATA_TIMEOUT"), false);
    data_timeout = t == 0 || t > INT_MAX ? 100 : static_cast<int>(t);
}

void expand_groups()
{
    if (groups_expanded)
        return;
    groups_expanded = true;
    for (config_group_block *gb = config_groups; gb; gb = gb->next)
        resolve_members(gb);
}

void config_end() {}

void config_reset()
{
    free_section(&config_global);
    while (config_users) {
        config_user_block *next = config_users->next;
        free(config_users->name);
        free_section(&config_users->section);
        free(config_users);
        config_users = next;
    }
    while (config_groups) {
        config_group_block *gb = config_groups;
        config_groups = gb->next;
        while (gb->users) {
            resolved_user *u = gb->users;
            gb->users = u->next;
            free(u->pw.pw_name);
            free(u->pw.pw_passwd);
            free(u->pw.pw_gecos);
            free(u->pw.pw_dir);
            free(u->pw.pw_shell);
            free(u);
        }
        while (gb->groups) {
            resolved_group *g = gb->groups;
            gb->groups = g->next;
            free(g->gr.gr_name);
            free(g->gr.gr_passwd);
            for (char **m = g->gr.gr_mem; *m; m++)
                free(*m);
            free(g->gr.gr_mem);
            free(g);
        }
        free(gb->members);
        free_section(&gb->section);
        free(gb);
    }
    groups_expanded = false;
}
