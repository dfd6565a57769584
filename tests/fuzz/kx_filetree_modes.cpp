// Fuzz target: mode texts and path folding must never crash, and a refused mode leaves the mode alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "lib/libkx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes pick the starting mode (with its type), the rest is the text.
    mode_t start = static_cast<mode_t>(((data[0] << 8) | data[1]) & 0177777);
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text = text.c_str();  // up to the first NUL, as from a command line
    mode_t mode = start;
    if (!kx_parse_mode(text.c_str(), &mode) && mode != start)
        abort();
    if ((mode & S_IFMT) != (start & S_IFMT))
        abort();
    if (std::strlen(kx_mode_string(mode)) != 10)
        abort();
    std::string path = "/" + text;
    char *s = kx_simplify_path(path.c_str());
    if (!s || s[0] != '/' || std::strstr(s, "//") || (std::strlen(s) > 1 && s[std::strlen(s) - 1] == '/'))
        abort();
    // No "." or ".." component survives.
    std::string folded = std::string(s) + "/";
    if (folded.find("/./") != std::string::npos || folded.find("/../") != std::string::npos)
        abort();
    free(s);
    return 0;
}
