// Shell lexer: tokens, keywords, aliases and the word encoding that marks quoting and expansions.
#pragma once

#include "shell/nodes.h"

// Word encoding. Ordinary bytes stand for themselves; these bytes are marks.
// The same bytes occurring in input are stored behind MARK_ESCAPE, so they
// pass through as text.
enum : unsigned char {
    MARK_ESCAPE = 0x81,        // the next byte is literal
    MARK_PARAM = 0x82,         // subtype byte, name, '=', [operand word, MARK_PARAM_END]
    MARK_PARAM_END = 0x83,     // end of a parameter expansion's operand
    MARK_SUBST = 0x84,         // command substitution outside double quotes
    MARK_SUBST_QUOTED = 0x85,  // command substitution inside double quotes or arithmetic
    MARK_ARITH = 0x86,         // arithmetic start; next byte '"' inside double quotes, else ' '
    MARK_ARITH_END = 0x87,
    MARK_QUOTE = 0x88,         // start or end of a quoted region
};
inline bool is_mark(int c) { return c >= MARK_ESCAPE && c <= MARK_QUOTE; }

// Parameter subtype byte after MARK_PARAM. PARAM_PLAIN and PARAM_LENGTH have
// no operand (the name's '=' is the last byte); every other subtype is
// followed by its operand word and MARK_PARAM_END.
enum {
    PARAM_PLAIN = 1,
    PARAM_DEFAULT = 2,            // -
    PARAM_ALTERNATE = 3,          // +
    PARAM_ERROR = 4,              // ?
    PARAM_ASSIGN = 5,             // =
    PARAM_TRIM_RIGHT = 6,         // %
    PARAM_TRIM_RIGHT_LONG = 7,    // %%
    PARAM_TRIM_LEFT = 8,          // #
    PARAM_TRIM_LEFT_LONG = 9,     // ##
    PARAM_LENGTH = 10,            // ${#name}
    PARAM_TYPE_MASK = 0x0f,
    PARAM_COLON = 0x10,           // written with a colon
    PARAM_QUOTED = 0x80,          // inside double quotes or arithmetic
};

// Tokens. Keywords (13 to 28) are sorted by name.
enum token {
    T_EOF = 0, T_NEWLINE, T_REDIR, T_WORD, T_SEMI, T_AMP, T_AND, T_OR, T_PIPE,
    T_LPAREN, T_RPAREN, T_ENDCASE, T_BACKQUOTE,
    T_BANG, T_CASE, T_DO, T_DONE, T_ELIF, T_ELSE, T_ESAC, T_FI, T_FOR, T_IF,
    T_IN, T_THEN, T_UNTIL, T_WHILE, T_BEGIN, T_END,
    TOKEN_COUNT
};
constexpr int FIRST_KEYWORD = T_BANG;

// The token's name as messages print it: the first four bare, the others
// between double quotes.
const char *token_describe(int tok);
// The token closes a command list.
bool token_closes_list(int tok);

// keyword_check bits, consumed (cleared) by each token_read.
enum { CHECK_ALIAS = 1, CHECK_KEYWORD = 2, SKIP_NEWLINES = 4 };
extern int keyword_check;

// Lexer state.
extern int last_token;
extern bool token_pushed_back;
extern char *word_text;             // text of the last word token (scratch stack)
extern bool word_quoted;            // it held a quote character or a backslash
extern node_list *word_substitutions;  // its command substitutions
extern node *pending_redirection;   // node of the last redirection token
extern bool prompt_wanted;          // prompts are shown for this input
extern bool prompt_pending;         // show PS2 before the next read
extern bool in_old_backquote;

struct pending_heredoc {
    pending_heredoc *next;
    node *redirection;
    char *marker;       // quote marks removed
    bool strip_tabs;    // <<-
};
extern pending_heredoc *heredoc_queue;
extern bool heredoc_strip_tabs;     // the last redirection token was <<-

int token_read();
bool token_peek_list_ends();
void heredocs_read_pending();

// Scans a word starting with `first`. `context` is one of the syntax
// contexts; a here-document body passes its marker and the <<- flag.
enum { SYNTAX_PLAIN = 0, SYNTAX_DQ = 1, SYNTAX_SQ = 2, SYNTAX_ARITH = 3 };
int word_scan(int first, int context, const char *heredoc_end, bool strip_tabs);

// Sentinel returned by parse_next_command at end of input.
extern node end_of_file_node;
#define NODE_EOF (&end_of_file_node)
// Reads one command line: NODE_EOF at end of input, none for an empty line.
node *parse_next_command(bool interactive);

// Forgets the push-back, flags and queued here-documents after an unwind
// reached the top level.
void lexer_reset();
