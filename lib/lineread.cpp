// Backslash escapes, chunk and line reading from streams, and yes/no prompts.
#include "lib/lineread.h"

#include <cctype>
#include <cstring>

#include "lib/xfuncs.h"

namespace {

// Decodes backslash escapes, reads text of any length from a stream and takes yes/no answers from
// standard input. Both line readers rest on the chunk reader, which grows a heap buffer and
// reports how many characters it holds.
int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<unsigned char>(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

char kx_process_escape_sequence(const char **cursor)
{
    static const char letters[] = "abfnrtv\\";
    static const char values[] = "\a\b\f\n\r\t\v\\";
    const char *p = *cursor;
    unsigned value = 0;
    int used = 0;

    if (*p == 'x') {
        // For "x41" the value becomes 4 * 16 + 1 = 65 and the cursor moves by three. Without a hex
        // digit after the x, the cursor stays put.
        for (int d; used < 2 && (d = hex_value(static_cast<unsigned char>(p[1 + used]))) >= 0; used++)
            value = value * 16 + static_cast<unsigned>(d);
        if (used) {
            *cursor = p + 1 + used;
            return static_cast<char>(value);
        }
    } else {
        // Up to three octal digits, stopping before one that would reach 256 ("\400" is " 0").
        while (used < 3 && p[used] >= '0' && p[used] <= '7') {
            unsigned next = value * 8 + static_cast<unsigned>(p[used] - '0');
            if (next > 255)
                break;
            value = next;
            used++;
        }
        if (used) {
            *cursor = p + used;
            return static_cast<char>(value);
        }
        // strchr also finds the terminating NUL, so without this test the cursor would step past
        // the end of the text.
        if (*p) {
            const char *hit = std::strchr(letters, *p);
            if (hit) {
                *cursor = p + 1;
                return values[hit - letters];
            }
        }
    }
    // Unknown escape: the backslash stands for itself and the character is read as usual.
    return '\\';
}

char *kx_get_chunk_from_file(std::FILE *file, std::size_t *length)
{
    char *buf = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
    int ch;

    while ((ch = std::getc(file)) != EOF) {
        if (used >= size) {
            size += 80;
            buf = static_cast<char *>(xrealloc(buf, size));
        }
        buf[used++] = static_cast<char>(ch);
        // With a null length, newlines are ordinary data and only a NUL byte or end of file ends
        // the chunk.
        if (ch == '\0' || (length && ch == '\n'))
            break;
    }
    if (length)
        *length = used;
    if (!buf)
        return nullptr;
    // The buffer may be exactly full, as with 80 characters in 80 bytes, so room for the NUL is
    // made here.
    buf = static_cast<char *>(xrealloc(buf, used + 1));
    buf[used] = '\0';
    return buf;
}

char *xmalloc_fgets(std::FILE *file)
{
    std::size_t n;
    return kx_get_chunk_from_file(file, &n);
}

char *xmalloc_getline(std::FILE *file)
{
    std::size_t n;
    char *line = kx_get_chunk_from_file(file, &n);
    // A last line that lacks a newline, or a chunk ended by a NUL byte, is returned unchanged.
    if (line && n && line[n - 1] == '\n')
        line[n - 1] = '\0';
    return line;
}

bool kx_ask_confirmation()
{
    bool yes = false;
    bool first = true;
    int c;
    // The rest of the line is consumed even once the answer is known, so it cannot answer the next
    // question. An empty line or end of file means no.
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (first && !std::isspace(c)) {
            yes = c == 'y' || c == 'Y';
            first = false;
        }
    }
    return yes;
}
