// The session's virtual current directory, textual path mapping, CWD, CDUP and PWD.
#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "commands.h"
#include "control.h"
#include "logging.h"
#include "login.h"

namespace {

// Client paths become absolute by editing text alone, so a ".." after a symbolic link removes the
// link's name rather than going to its target's parent. The mapping splits a path at slashes and
// applies each piece to a growing buffer that starts as the root or the current directory. A
// directory change maps first, then calls chdir, and only on success replaces the string below,
// which PWD reports and later relative paths start from. While that string is null, mapping and
// PWD both use "/".
char *cwd_virtual = nullptr;

// A growing NUL-terminated text; every operation reports exhaustion instead
// of ending the process, so that a session survives a huge path.
struct path_buffer {
    char *text = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    // The extra byte is for the NUL. When realloc fails the old text stays allocated, so the
    // caller must still free it.
    bool reserve(size_t more) {
        if (length + more + 1 <= capacity)
            return true;
        size_t wanted = (length + more + 1) * 2;
        char *grown = static_cast<char *>(realloc(text, wanted));
        if (!grown)
            return false;
        text = grown;
        capacity = wanted;
        return true;
    }
    bool append(const char *part, size_t n) {
        if (!reserve(n))
            return false;
        memcpy(text + length, part, n);
        length += n;
        text[length] = '\0';
        return true;
    }
    bool ends_with_slash() const { return length > 0 && text[length - 1] == '/'; }
    bool is_root() const { return length == 1 && text[0] == '/'; }
    // Only shortens: n must not exceed length, and text must already be allocated.
    void cut(size_t n) {
        length = n;
        text[length] = '\0';
    }
};

// An empty component adds at most one slash, so "a//b" gives "/a/b" from the root, while "a/"
// keeps its final slash.
bool apply_path_component(path_buffer &result, const char *component, size_t n)
{
    if (n == 1 && component[0] == '.')
        return true;
    if (n == 2 && component[0] == '.' && component[1] == '.') {
        if (result.is_root())
            return true;
        if (result.ends_with_slash())
            result.cut(result.length - 1);
        const char *last = static_cast<const char *>(memrchr(result.text, '/', result.length));
        // Cuts just after the last slash: "/a/b" becomes "/a/" and then "/a" below, while "/a"
        // becomes "/" and keeps its slash.
        result.cut(last ? static_cast<size_t>(last - result.text) + 1 : 0);
        if (result.length == 0)
            return result.append("/", 1);
        if (!result.is_root())
            result.cut(result.length - 1);
        return true;
    }
    if (!result.ends_with_slash() && !result.append("/", 1))
        return false;
    return result.append(component, n);
}

} // namespace

// The path must not be null. An absolute path ignores base, as does a base that is null or
// relative.
char *wharfd_mappath_from(const char *base, const char *path)
{
    path_buffer result;
    const char *start = (path[0] == '/' || !base || base[0] != '/') ? "/" : base;
    if (!result.append(start, strlen(start)))
        return nullptr;
    const char *p = path;
    for (;;) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        // The leading "/" of an absolute path is the start, not a component.
        if (!(p == path && slash == path)) {
            if (!apply_path_component(result, p, n)) {
                free(result.text);
                return nullptr;
            }
        }
        if (!slash)
            break;
        p = slash + 1;
    }
    return result.text;
}

char *wharfd_cwd_mappath(const char *path)
{
    return wharfd_mappath_from(cwd_virtual ? cwd_virtual : "/", path);
}

void wharfd_cwd_init()
{
    char here[256];
    const char *start = getcwd(here, sizeof here) ? here : "/";
    char *copy = strdup(start);
    if (!copy)
        return; // stays unset; every command then maps against "/"
    free(cwd_virtual);
    cwd_virtual = copy;
}

char *wharfd_cwd_getcwd()
{
    return cwd_virtual ? strdup(cwd_virtual) : nullptr;
}

// The pointer dies with the next successful directory change, so it must not be kept across one.
const char *wharfd_cwd_current()
{
    return cwd_virtual;
}

int wharfd_cwd_chdir(const char *path)
{
    char *mapped = wharfd_cwd_mappath(path);
    if (!mapped)
        return ENOMEM;
    if (chdir(mapped) != 0) {
        // The virtual directory stays where the process really is, so that
        // what PWD shows and what LIST lists never disagree.
        int error = errno;
        // errno was copied first because logging and free may change it.
        wharfd_log("%d directory to '%s'.\n", 39, mapped);
        free(mapped);
        return error;
    }
    // Freed only now, since the mapping read the old string; ownership of mapped passes to
    // cwd_virtual.
    free(cwd_virtual);
    cwd_virtual = mapped;
    new_umask();
    return 0;
}

void wharfd_cwd_end()
{
    free(cwd_virtual);
    // Null makes a repeated call harmless.
    cwd_virtual = nullptr;
}

void command_cwd(char *argument)
{
    int error = wharfd_cwd_chdir(argument);
    if (error == 0) {
        wharfd_log("Changed directory to '%s'.\n", argument);
        control_printf(1, "250 OK");
    } else {
        wharfd_log("Error: '%s' while changing directory to '%s'.\n", strerror(error), argument);
        control_printf(2, "451 Error: %s.", strerror(error));
    }
}

void command_cdup(char *)
{
    wharfd_log("Changed directory to '..'.\n");
    // At the root this maps to "/" again and succeeds if chdir does.
    int error = wharfd_cwd_chdir("..");
    if (error == 0)
        control_printf(1, "250 OK");
    else
        control_printf(2, "451 Error: %s.", strerror(error));
}

void command_pwd(char *)
{
    control_printf(1, "257 \"%s\" is the current working directory.", cwd_virtual ? cwd_virtual : "/");
}
