// Shell input: the source stack, block reads cut into lines, pushed strings and aliases.
#include "shell/input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "shell/lexer.h"
#include "shell/options.h"
#include "shell/runtime.h"
#include "shell/vars.h"

namespace {

// The bottom source (standard input) is never freed.
input_source base_source = {
    nullptr, 0, nullptr, 1, nullptr, 0, 0, nullptr, {nullptr, nullptr, 0, nullptr, nullptr, false}, false,
};

// Copies the reading position of the source on top into its record, before
// another source goes on top of it.
void save_position()
{
    input_top->line_no = cur_input.line_no;
    input_top->next_char = cur_input.next_char;
    input_top->line_left = cur_input.line_left;
    input_top->buffer_left = cur_input.buffer_left;
}

void restore_position()
{
    cur_input.line_no = input_top->line_no;
    cur_input.next_char = input_top->next_char;
    cur_input.line_left = input_top->line_left;
    cur_input.buffer_left = input_top->buffer_left;
    shell_state.input_fd = input_top->fd;
}

// True when a pushed string of any source reads `text`.
bool text_being_read(const char *text)
{
    for (const input_source *src = input_top; src; src = src->previous)
        for (const pushed_string *sp = src->pushed_strings; sp; sp = sp->previous)
            if (sp->text == text)
                return true;
    return false;
}

void alias_free(shell_alias *a)
{
    std::free(a->name);
    std::free(a->value);
    std::free(a);
}

// Removes `a` from its bucket and frees it.
void alias_unlink(shell_alias *a)
{
    shell_alias **pp = &alias_table[alias_hash(a->name)];
    while (*pp && *pp != a)
        pp = &(*pp)->next;
    if (*pp)
        *pp = a->next;
    alias_free(a);
}

void input_pop_string()
{
    interrupt_hold_scope hold;
    pushed_string *sp = input_top->pushed_strings;
    if (sp->alias) {
        // An alias value ending in a blank makes the next word an alias
        // candidate too.
        char last = cur_input.next_char[-1];
        if (last == ' ' || last == '\t')
            keyword_check |= CHECK_ALIAS;
        if (sp->text != sp->alias->value)
            std::free(sp->text);
        sp->alias->flags &= ~ALIAS_IN_USE;
        if (sp->alias->flags & ALIAS_DEAD)
            alias_unlink(sp->alias);
    } else {
        std::free(sp->text);
    }
    cur_input.next_char = sp->next_char;
    cur_input.line_left = sp->line_left;
    input_top->pushed_strings = sp->previous;
    if (sp != &input_top->first_push)
        std::free(sp);
}

// Reads more of a file source into its buffer. Returns the count, 0 at end
// of input, or -1 on an error (errno set).
int read_more(char *buf)
{
    for (;;) {
        ssize_t n;
        if (input_top->fd == 0 && option_on(OPT_interactive)) {
            // No line editor is wired in yet: show the prompt ourselves.
            if (current_prompt && *current_prompt) {
                out_string(current_prompt, stderr);
                flush_error();
            }
        }
        n = read(input_top->fd, buf, INPUT_BUFSIZE - 1);
        if (n < 0 && errno == EINTR) {
            // A signal broke the read: a safe point to act on it.
            interrupt_check();
            continue;
        }
        if (n < 0 && errno == EAGAIN && input_top->fd == 0) {
            int fl = fcntl(0, F_GETFL);
            if (fl >= 0 && fcntl(0, F_SETFL, fl & ~O_NONBLOCK) == 0) {
                out_error_text("sh: turning off NDELAY mode\n");
                continue;
            }
        }
        return n >= 0 ? int(n) : -1;
    }
}

}  // namespace

input_position cur_input = {1, nullptr, 0, 0};
input_source *input_top = &base_source;
const char *current_prompt = nullptr;
shell_alias *alias_table[ALIAS_BUCKETS];

int input_refill()
{
    for (;;) {
        pushed_string *sp = input_top->pushed_strings;
        if (sp) {
            // The end of a pushed string.
            if (sp->alias && !sp->end_reported) {
                char last = cur_input.next_char[-1];
                if (last != ' ' && last != '\t') {
                    sp->end_reported = true;
                    cur_input.line_left = -1;  // input_unget recognises this
                    return END_OF_ALIAS;
                }
            }
            input_pop_string();
            if (--cur_input.line_left >= 0)
                return (unsigned char)*cur_input.next_char++;
            continue;
        }
        if (input_top->fd < 0 || cur_input.line_left == -99 || input_top->read_failed) {
            cur_input.line_left = -99;
            return END_OF_INPUT;
        }
        flush_all();
        if (cur_input.buffer_left <= 0) {
            if (!input_top->buffer)
                input_top->buffer = static_cast<char *>(shell_alloc(INPUT_BUFSIZE + 1));
            int n = read_more(input_top->buffer);
            if (n <= 0) {
                cur_input.line_left = cur_input.buffer_left = -99;
                // A script that cannot be read (a directory, an I/O error)
                // must not look like an empty one that succeeded. It is
                // reported once; an interactive shell that goes on finds
                // the source at its end. A terminal that went away just
                // ends an interactive shell.
                if (n < 0 && !(input_top->fd == 0 && option_on(OPT_interactive))) {
                    input_top->read_failed = true;
                    shell_fail("read error: %m");
                }
                return END_OF_INPUT;
            }
            cur_input.next_char = input_top->buffer;
            cur_input.buffer_left = n;
        }
        // Cut off one line; NUL bytes are dropped and the rest moved down.
        char *start = cur_input.next_char;
        char *end = start + cur_input.buffer_left;
        char *nl = static_cast<char *>(std::memchr(start, '\n', std::size_t(end - start)));
        char *line_end = nl ? nl + 1 : end;
        char *nul = static_cast<char *>(std::memchr(start, '\0', std::size_t(line_end - start)));
        if (nul) {
            char *w = nul;
            char *r = nul;
            for (;;) {
                while (r < end && *r == '\0')
                    r++;
                if (r == end)
                    break;
                char c = *r++;
                *w++ = c;
                if (c == '\n')
                    break;
            }
            int line_len = int(w - start);
            int rest = int(end - r);
            std::memmove(w, r, std::size_t(rest));
            cur_input.line_left = line_len;
            cur_input.buffer_left = rest;
            if (line_len == 0) {
                // Nothing but NUL bytes: read on.
                cur_input.buffer_left = 0;
                continue;
            }
        } else {
            cur_input.line_left = int(line_end - start);
            cur_input.buffer_left = int(end - line_end);
        }
        if (option_on(OPT_verbose)) {
            interrupt_hold_scope hold;
            if (std::fwrite(start, 1, std::size_t(cur_input.line_left), stderr) > 0)
                flush_error();
        }
        --cur_input.line_left;
        return (unsigned char)*cur_input.next_char++;
    }
}

int input_next_char_no_alias_end()
{
    int c;
    do
        c = input_next_char();
    while (c == END_OF_ALIAS);
    return c;
}

void input_unget()
{
    if (cur_input.line_left == -1 && input_top->pushed_strings &&
        input_top->pushed_strings->end_reported) {
        // Give back an END_OF_ALIAS: it is reported again.
        input_top->pushed_strings->end_reported = false;
        return;
    }
    cur_input.line_left++;
    cur_input.next_char--;
}

int input_push_file(const char *path, int flags)
{
    interrupt_hold_scope hold;
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        if (flags & INPUT_NOFAIL)
            return -1;
        shell_fail("can't open %s", path);
    }
    if (fd < 10) {
        // Keep script descriptors out of the range that redirections use.
        int fd2 = fcntl(fd, F_DUPFD, 10);
        int err = errno;
        close(fd);
        if (fd2 < 0) {
            if (err == EMFILE || err == EINVAL)
                shell_fail("out of file descriptors");
            errno = err;
            shell_fail("%d: %m", fd);
        }
        fd = fd2;
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        shell_fail("%d: %m", fd);
    }
    if (flags & INPUT_PUSH) {
        save_position();
        input_source *src = static_cast<input_source *>(shell_alloc(sizeof(input_source)));
        std::memset(src, 0, sizeof *src);
        src->previous = input_top;
        input_top = src;
    } else if (input_top->fd > 0) {
        close(input_top->fd);
    }
    input_top->fd = fd;
    input_top->read_failed = false;
    if (!input_top->buffer)
        input_top->buffer = static_cast<char *>(shell_alloc(INPUT_BUFSIZE + 1));
    cur_input.line_no = 1;
    cur_input.line_left = cur_input.buffer_left = 0;
    cur_input.next_char = input_top->buffer;
    shell_state.input_fd = fd;
    return fd;
}

void input_push_string(const char *text)
{
    interrupt_hold_scope hold;
    save_position();
    input_source *src = static_cast<input_source *>(shell_alloc(sizeof(input_source)));
    std::memset(src, 0, sizeof *src);
    src->previous = input_top;
    src->fd = -1;
    input_top = src;
    cur_input.line_no = 1;
    cur_input.next_char = const_cast<char *>(text);
    cur_input.line_left = int(std::strlen(text));
    cur_input.buffer_left = 0;
    shell_state.input_fd = -1;
}

void input_pop_source()
{
    interrupt_hold_scope hold;
    input_source *src = input_top;
    if (src == &base_source)
        return;
    if (src->fd > 0)
        close(src->fd);
    std::free(src->buffer);
    while (src->pushed_strings)
        input_pop_string();
    input_top = src->previous;
    std::free(src);
    restore_position();
}

void input_pop_to_base()
{
    while (input_top != &base_source)
        input_pop_source();
    while (input_top->pushed_strings)
        input_pop_string();
}

void input_push_alias_text(char *text, shell_alias *alias)
{
    interrupt_hold_scope hold;
    pushed_string *sp;
    if (input_top->pushed_strings) {
        sp = static_cast<pushed_string *>(shell_alloc(sizeof(pushed_string)));
    } else {
        sp = &input_top->first_push;
    }
    sp->previous = input_top->pushed_strings;
    sp->next_char = cur_input.next_char;
    sp->line_left = cur_input.line_left;
    sp->alias = alias;
    sp->text = text;
    sp->end_reported = false;
    if (alias)
        alias->flags |= ALIAS_IN_USE;
    input_top->pushed_strings = sp;
    cur_input.next_char = text;
    cur_input.line_left = int(std::strlen(text));
}

void set_prompt(int which)
{
    const char *p = nullptr;
    if (which == 1)
        p = var_lookup("PS1");
    else if (which == 2)
        p = var_lookup("PS2");
    current_prompt = p ? p : shell_state.empty_text;
    prompt_pending = false;
}

unsigned alias_hash(const char *name)
{
    unsigned h = (unsigned char)*name << 4;
    while (*name)
        h += (unsigned char)*name++;
    return h % ALIAS_BUCKETS;
}

shell_alias *alias_lookup(const char *name)
{
    for (shell_alias *a = alias_table[alias_hash(name)]; a; a = a->next)
        if (std::strcmp(a->name, name) == 0)
            return (a->flags & ALIAS_DEAD) ? nullptr : a;
    return nullptr;
}

void alias_set(const char *name, const char *value)
{
    interrupt_hold_scope hold;
    shell_alias **pp = &alias_table[alias_hash(name)];
    for (; *pp; pp = &(*pp)->next) {
        shell_alias *a = *pp;
        if (std::strcmp(a->name, name) == 0) {
            char *v = shell_strdup(value);
            // A value still being read stays alive until its string is
            // popped (which frees it then, as it is no longer the value).
            if (!(a->flags & ALIAS_IN_USE) || !text_being_read(a->value))
                std::free(a->value);
            a->value = v;
            a->flags &= ~ALIAS_DEAD;
            return;
        }
    }
    shell_alias *a = static_cast<shell_alias *>(shell_alloc(sizeof(shell_alias)));
    a->next = nullptr;
    a->name = shell_strdup(name);
    a->value = shell_strdup(value);
    a->flags = 0;
    *pp = a;
}

int alias_remove(const char *name)
{
    interrupt_hold_scope hold;
    shell_alias **pp = &alias_table[alias_hash(name)];
    for (; *pp; pp = &(*pp)->next) {
        shell_alias *a = *pp;
        if (std::strcmp(a->name, name) == 0 && !(a->flags & ALIAS_DEAD)) {
            if (a->flags & ALIAS_IN_USE) {
                a->flags |= ALIAS_DEAD;
            } else {
                *pp = a->next;
                alias_free(a);
            }
            return 0;
        }
    }
    return 1;
}

void alias_remove_all()
{
    for (auto &bucket : alias_table) {
        shell_alias **pp = &bucket;
        while (*pp) {
            shell_alias *a = *pp;
            if (a->flags & ALIAS_IN_USE) {
                a->flags |= ALIAS_DEAD;
                pp = &a->next;
            } else {
                *pp = a->next;
                alias_free(a);
            }
        }
    }
}
