// Shell input: the stack of sources (files, strings, alias values) and the character reader the lexer uses.
#pragma once

// Character values outside the byte range returned by the reader.
constexpr int END_OF_INPUT = 256;  // end of the current source (and what must not be read below it)
constexpr int END_OF_ALIAS = 257;  // the end of a pushed alias value

struct shell_alias;

// A string pushed in front of the rest of a source (an alias value, or
// characters the lexer read ahead and gives back).
struct pushed_string {
    pushed_string *previous;
    char *next_char;      // saved reading position of what was being read
    int line_left;
    shell_alias *alias;   // the alias whose value this is, or none
    char *text;           // freed on pop when it is not the alias's own value
    bool end_reported;    // END_OF_ALIAS was handed out for it
};

struct input_source {
    input_source *previous;
    int fd;               // -1 for a string source
    char *buffer;         // file sources: allocated on first use
    // reading position, saved here while another source is on top
    int line_no;
    char *next_char;
    int line_left;
    int buffer_left;
    pushed_string *pushed_strings;
    pushed_string first_push;  // the first push needs no allocation
    bool read_failed;     // a read error was reported: it stays at its end
};

// The reading position of the source on top. End of input is recorded as
// line_left = buffer_left = -99.
struct input_position {
    int line_no;
    char *next_char;
    int line_left;        // characters left in the current line
    int buffer_left;      // characters read but not yet in a line
};
extern input_position cur_input;
extern input_source *input_top;

constexpr int INPUT_BUFSIZE = 4096;

// Source stack.
enum { INPUT_PUSH = 1, INPUT_NOFAIL = 2 };
int input_push_file(const char *path, int flags);
void input_push_string(const char *text);
void input_pop_source();
void input_pop_to_base();
void input_push_alias_text(char *text, shell_alias *alias);
// True when the source on top reads descriptor 0 (messages leave out the
// line number for an interactive shell reading it).
inline bool input_is_stdin() { return input_top->fd == 0; }

// The refill path of input_next_char; not for other callers.
int input_refill();

inline int input_next_char()
{
    if (--cur_input.line_left >= 0)
        return (unsigned char)*cur_input.next_char++;
    return input_refill();
}
int input_next_char_no_alias_end();
// Steps the reading position back by one character (also an END_OF_INPUT or
// END_OF_ALIAS just returned).
void input_unget();

// Prompts: 1 = PS1, 2 = PS2, anything else none. Clears prompt_pending.
void set_prompt(int which);
extern const char *current_prompt;

// Aliases: a table of 39 buckets, hashed like variables over the whole name.
enum { ALIAS_IN_USE = 1, ALIAS_DEAD = 2 };
struct shell_alias {
    shell_alias *next;
    char *name;
    char *value;
    int flags;
};
constexpr int ALIAS_BUCKETS = 39;
extern shell_alias *alias_table[ALIAS_BUCKETS];
unsigned alias_hash(const char *name);
shell_alias *alias_lookup(const char *name);
// Defines or redefines (heap copies of name and value).
void alias_set(const char *name, const char *value);
// 0 when removed (or marked dead while in use), 1 when there was none.
int alias_remove(const char *name);
void alias_remove_all();
