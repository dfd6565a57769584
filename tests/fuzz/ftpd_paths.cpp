// Fuzz target: the FTP daemon's textual mapping of client paths against a current directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paths.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

// A mapped path is absolute and holds no step that the file system would
// resolve: no "." or ".." component and no empty one except a single
// trailing slash.
static void check_clean(const char *mapped)
{
    check(mapped[0] == '/');
    const char *p = mapped + 1;
    while (*p) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        check(n > 0 || !slash);
        check(!(n == 1 && p[0] == '.'));
        check(!(n == 2 && p[0] == '.' && p[1] == '.'));
        if (!slash)
            break;
        check(n > 0);
        p = slash + 1;
    }
}

// Input: a base directory and a client path, split at the first NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t cut = input.find('\0');
    std::string path = cut == std::string::npos ? input : input.substr(cut + 1);
    std::string base = cut == std::string::npos ? "/" : input.substr(0, cut);
    path = path.substr(0, path.find('\0'));

    // Only a mapped path is ever a current directory: map the base first.
    char *current = wharfd_mappath_from("/", base.c_str());
    if (!current)
        return 0;
    check_clean(current);
    char *mapped = wharfd_mappath_from(current, path.c_str());
    if (mapped) {
        check_clean(mapped);
        // Mapping is idempotent: a mapped path maps to itself from anywhere.
        char *again = wharfd_mappath_from("/elsewhere", mapped);
        check(again && strcmp(again, mapped) == 0);
        free(again);
    }
    free(mapped);
    free(current);
    return 0;
}
