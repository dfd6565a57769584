// Shell command tree: node kinds and records, the function-body copy and rendering a tree back to text.
#pragma once

#include <cstddef>

// Node kinds. The numbers are part of the tree's identity: evaluation and
// rendering switch on them, and the fixed size of each kind drives the copy
// of function bodies.
enum node_kind {
    NODE_SIMPLE = 0,        // simple command
    NODE_PIPELINE = 1,      // a | b
    NODE_REDIRECTED = 2,    // compound command with redirections
    NODE_BACKGROUND = 3,    // compound command run with &
    NODE_SUBSHELL = 4,      // ( ... )
    NODE_AND = 5,           // &&
    NODE_OR = 6,            // ||
    NODE_SEQUENCE = 7,      // ;
    NODE_IF = 8,
    NODE_WHILE = 9,
    NODE_UNTIL = 10,
    NODE_FOR = 11,
    NODE_CASE = 12,
    NODE_CASE_ITEM = 13,
    NODE_FUNCTION = 14,     // name() body
    NODE_WORD = 15,
    NODE_TO = 16,           // >
    NODE_CLOBBER = 17,      // >|
    NODE_FROM = 18,         // <
    NODE_FROMTO = 19,       // <>
    NODE_APPEND = 20,       // >>
    NODE_DUP_OUT = 21,      // >&
    NODE_DUP_IN = 22,       // <&
    NODE_HEREDOC = 23,      // << with a quoted marker: body taken literally
    NODE_HEREDOC_EXPAND = 24,  // << with a plain marker: body expanded
    NODE_NOT = 25,          // ! pipeline
    NODE_KIND_COUNT
};

union node;

// A list cell: pipeline members and the command trees of a word's
// command substitutions.
struct node_list {
    node_list *next;
    node *command;
};

struct node_simple {      // NODE_SIMPLE
    int kind;
    node *assignments;    // word list
    node *args;           // word list
    node *redirections;   // redirection list
};

struct node_pipeline {    // NODE_PIPELINE
    int kind;
    int background;       // 1 when followed by &
    node_list *pipe_commands;
};

struct node_redirected {  // NODE_REDIRECTED, NODE_BACKGROUND, NODE_SUBSHELL
    int kind;
    node *body;
    node *redirections;
};

struct node_binary {      // NODE_AND, NODE_OR, NODE_SEQUENCE
    int kind;
    node *left;
    node *right;
};

struct node_if {          // NODE_IF
    int kind;
    node *test;
    node *then_part;
    node *else_part;      // none, a list, or another NODE_IF for elif
};

struct node_loop {        // NODE_WHILE, NODE_UNTIL
    int kind;
    node *test;
    node *body;
};

struct node_for {         // NODE_FOR
    int kind;
    node *words;          // word list
    node *body;
    char *variable;
};

struct node_case {        // NODE_CASE
    int kind;
    node *subject;        // a word
    node *items;          // NODE_CASE_ITEM list
};

struct node_case_item {   // NODE_CASE_ITEM
    int kind;
    node *next;
    node *patterns;       // word list
    node *body;           // may be none
};

struct node_function {    // NODE_FUNCTION
    int kind;
    node *body;
    char *name;
};

struct node_word {        // NODE_WORD
    int kind;
    node *next;
    char *text;           // the lexer's word encoding
    node_list *substitutions;  // trees of its command substitutions, in order
};

struct node_file {        // NODE_TO, NODE_CLOBBER, NODE_FROM, NODE_FROMTO, NODE_APPEND
    int kind;
    node *next;
    int fd;
    node *target;         // a word
};

struct node_dup {         // NODE_DUP_OUT, NODE_DUP_IN
    int kind;
    node *next;
    int fd;
    int dup_fd;           // -1 means close (when dup_word is none)
    node *dup_word;       // the operand when it was not one digit or "-": checked when run
};

struct node_heredoc {     // NODE_HEREDOC, NODE_HEREDOC_EXPAND
    int kind;
    node *next;
    int fd;
    // A word, filled in when the body has been read. For NODE_HEREDOC the
    // text is the body byte for byte (mark bytes of the input stay bare, so
    // it must be written out as it is); for NODE_HEREDOC_EXPAND it is
    // encoded like any double-quoted word.
    node *body;
};

struct node_not {         // NODE_NOT
    int kind;
    node *body;
};

// Every record starts with its kind, so `kind` may be read through any
// member of the union.
union node {
    int kind;
    node_simple simple;
    node_pipeline pipeline;
    node_redirected redirected;
    node_binary binary;
    node_if if_;
    node_loop loop;
    node_for for_;
    node_case case_;
    node_case_item case_item;
    node_function function;
    node_word word;
    node_file file;
    node_dup dup;
    node_heredoc heredoc;
    node_not not_;
};

// True for the redirection kinds (16 to 24); they all have next and fd in
// the same places.
inline bool node_is_redirection(int kind) { return kind >= NODE_TO && kind <= NODE_HEREDOC_EXPAND; }

// A new node of `kind` on the scratch stack, all fields zero.
node *node_new(int kind);
// A new word node on the scratch stack.
node *word_new(char *text, node_list *substitutions);

// A function body that outlives the scratch stack: one heap block holding
// the count, the copied nodes and then all their texts. The count starts at
// 0 for its one owner (the function table); every running call adds one and
// drops it when it ends; the block is freed when a drop takes it below 0.
struct function_body {
    int refcount;
    node *tree;
};

function_body *tree_copy_for_function(const node *body);
void function_body_hold(function_body *fb);
void function_body_release(function_body *fb);

// Appends the command text of a tree to the scratch stack's top string
// ending at `end` and returns the new end (as job listings and traces show
// commands).
char *tree_render(const node *n, char *end);
// Appends the text of one encoded word.
char *word_render(const char *text, char *end);
