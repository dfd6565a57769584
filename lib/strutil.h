// Path and string helpers shared by the applets: last path components, joining, trimming, word lookup.
#pragma once

#include <cstddef>

// The text after the last '/', or the whole text when it has none.
const char *kx_basename(const char *path);
inline char *kx_basename(char *path) { return const_cast<char *>(kx_basename(static_cast<const char *>(path))); }

// The text after the last '/'; a lone "/" stays "/", a trailing '/' gives "".
char *kx_get_last_path_component_nostrip(const char *path);
// Removes trailing '/' in place (a lone "/" is kept), then as the above.
char *kx_get_last_path_component_strip(char *path);

// Pointer to the last character when it is `c`; null for null, empty or another last character.
char *last_char_is(const char *text, int c);

// New text "path/name" (caller frees): no doubled '/', leading '/' of name dropped, null path = "".
char *concat_path_file(const char *path, const char *name);

// Copies at most size-1 characters and always terminates (nothing for size 0); returns dst.
char *safe_strncpy(char *dst, const char *src, std::size_t size);

// First character that is not (is) white space, or the terminating NUL.
char *skip_whitespace(const char *text);
char *skip_non_whitespace(const char *text);

// Lower-cases in place; returns text.
char *str_tolower(char *text);

// `list` is NUL-terminated words ended by an empty word: the 0-based index of `key`, or -1.
int index_in_strings(const char *list, const char *key);
