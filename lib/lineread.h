// Backslash escapes, reading chunks and lines of any length from a stream, and yes/no prompts.
#pragma once

#include <cstddef>
#include <cstdio>

// Called with *cursor just after a backslash: decodes \xHH, up to three octal
// digits (below 256), or a letter of abfnrtv\; anything else gives '\\' and
// is left unread. *cursor is advanced past what was used.
char kx_process_escape_sequence(const char **cursor);

// Reads into a new buffer (grown by 80 bytes) up to and including a NUL byte,
// end of file, or, when `length` is given, a newline; stores the number of
// characters read in *length. Null when nothing could be read. Caller frees.
char *kx_get_chunk_from_file(std::FILE *file, std::size_t *length);

// One line with (fgets) or without (getline) its newline; null at end of file. Caller frees.
char *xmalloc_fgets(std::FILE *file);
char *xmalloc_getline(std::FILE *file);

// Reads standard input to the end of the line: true when the first non-blank is 'y' or 'Y'.
bool kx_ask_confirmation();
