// Path and string helpers shared by the applets.
#include "lib/strutil.h"

#include <cctype>
#include <cstring>

#include "lib/xfuncs.h"

// Finds path components, joins paths and scans or copies text. Apart from concat_path_file, which
// allocates, the functions that return a pointer return one into the caller's own text or buffer,
// so it lives only as long as that does. last_char_is serves both the stripping and the joining of
// slashes.
const char *kx_basename(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char *kx_get_last_path_component_nostrip(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    // "/" alone names the root itself, not an empty last component.
    if (!slash || (slash == path && slash[1] == '\0'))
        return const_cast<char *>(path);
    return const_cast<char *>(slash + 1);
}

char *kx_get_last_path_component_strip(char *path)
{
    char *slash = last_char_is(path, '/');
    if (slash) {
        // Stopping at path keeps the first character: "usr/lib//" becomes "usr/lib", and "///"
        // becomes "/".
        while (*slash == '/' && slash != path)
            *slash-- = '\0';
    }
    return kx_get_last_path_component_nostrip(path);
}

char *last_char_is(const char *text, int c)
{
    // Empty text has no last character; the subtraction below would point before its start.
    if (!text || !*text)
        return nullptr;
    const char *last = text + std::strlen(text) - 1;
    return *last == static_cast<char>(c) ? const_cast<char *>(last) : nullptr;
}

char *concat_path_file(const char *path, const char *name)
{
    if (!path)
        path = "";
    while (*name == '/')
        name++;
    // An empty path also gets the slash, so a null path with "etc" gives "/etc".
    const char *sep = last_char_is(path, '/') ? "" : "/";
    return xasprintf("%s%s%s", path, sep, name);
}

char *safe_strncpy(char *dst, const char *src, std::size_t size)
{
    if (size == 0)
        return dst;
    // Size 0 has returned already, as size - 1 would wrap. With size 4, "abcdef" gives "abc" and
    // the NUL.
    std::size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char *skip_whitespace(const char *text)
{
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        text++;
    return const_cast<char *>(text);
}

char *skip_non_whitespace(const char *text)
{
    // NUL is not white space, so without the first test the loop would run past the end.
    while (*text && !std::isspace(static_cast<unsigned char>(*text)))
        text++;
    return const_cast<char *>(text);
}

char *str_tolower(char *text)
{
    for (char *p = text; *p; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

int index_in_strings(const char *list, const char *key)
{
    // The empty word ends the loop before any comparison, so an empty key gives -1.
    for (int i = 0; *list; i++) {
        if (std::strcmp(list, key) == 0)
            return i;
        list += std::strlen(list) + 1;
    }
    return -1;
}
