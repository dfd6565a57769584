// Shell parser: recursive descent from the lexer's tokens to the command tree.
#pragma once

#include "shell/nodes.h"

// mode 0: a list that must not be empty (bodies of compound commands);
// mode 1: one command line at top level (ends at a newline or end of input);
// mode 2: a list that may be empty ($(...), backquotes, case item bodies).
node *parse_list(int mode);
node *parse_and_or();
node *parse_pipeline();
node *parse_command();
// Reads the operand of the redirection token just read (pending_redirection).
void parse_redirection_target();

// Syntax error "<last token> unexpected", with " (expecting <token>)" when
// `expected` is a token number (not -1).
[[noreturn]] void unexpected_token(int expected);

// The special built-ins, whose names a function may not take.
bool is_special_builtin_name(const char *name);
