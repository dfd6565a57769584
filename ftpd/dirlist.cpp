// Directory listings: the listing line, hidden groups and unreadable entries, and STAT.
#include "dirlist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <strings.h>
#include <unistd.h>

#include "commands.h"
#include "config.h"
#include "control.h"
#include "logging.h"
#include "login.h"
#include "paths.h"

namespace {

// Heap array that add_hidden_group grows by one slot at a time. Only the first hidden_count slots
// are valid, and a re-init resets the count but keeps the block for realloc to reuse.
gid_t *hidden_groups = nullptr;
size_t hidden_count = 0;

void add_hidden_group(gid_t gid)
{
    // The result goes into a separate pointer because a failed realloc returns null and leaves the
    // old block allocated. The list then stays as it was, without the new group.
    gid_t *grown = static_cast<gid_t *>(realloc(hidden_groups, (hidden_count + 1) * sizeof *grown));
    if (!grown)
        return;
    hidden_groups = grown;
    hidden_groups[hidden_count++] = gid;
}

// Fills exactly 11 bytes, ten characters and the NUL. A directory with mode 0755 gives
// "drwxr-xr-x", and anything that is neither a link nor a directory starts with '-'.
void mode_string(char *out, const struct stat &st)
{
    if (S_ISLNK(st.st_mode)) {
        memcpy(out, "lrwxrwxrwx", 11);
        return;
    }
    static const char letters[] = "rwxrwxrwx";
    out[0] = S_ISDIR(st.st_mode) ? 'd' : '-';
    for (int i = 0; i < 9; i++)
        out[1 + i] = (st.st_mode & (0400 >> i)) ? letters[i] : '-';
    out[10] = '\0';
}

// Owner or group name (or number), cut to 8 characters.
void id_name(char *out, unsigned id, FILE *file)
{
    // out must hold 9 bytes, since mystrncpy writes its NUL at index 8.
    char name[32];
    mygetpwuid(static_cast<int>(id), file, name);
    mystrncpy(out, name, 8);
}

bool option_yes(const char *name)
{
    // Only "yes", in any letter case, turns an option on; an unset option reads as "" and so
    // counts as off.
    return strcasecmp(config_getoption(name), "yes") == 0;
}

void list_one_entry(const char *name, FILE *stream, int long_format)
{
    struct stat st;
    // stat follows symbolic links, so a link is hidden by the group of its target. An entry whose
    // stat fails is still listed.
    if (stat(name, &st) == 0 && hidegroups_contains(st.st_gid))
        return;
    if (long_format) {
        wharfd_stat(name, stream);
        return;
    }
    const char *slash = strrchr(name, '/');
    fprintf(stream, "%s\r\n", slash ? slash + 1 : name);
}

} // namespace

void hidegroups_init()
{
    // Built from scratch, so that a second call never doubles the list.
    hidden_count = 0;
    const char *option = config_getoption("HIDE_GROUP");
    // strtok_r writes NULs into the text it splits, and the option's own text must stay intact for
    // later lookups.
    char *items = strdup(option);
    if (!items)
        return;
    char *save = nullptr;
    for (char *item = strtok_r(items, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        // A plain "0" is dropped here because the zero test below would otherwise take it for a
        // group name.
        if (strcmp(item, "0") == 0)
            continue;
        // 64 bits: a group id above 2^31 must not be clamped to another one.
        long long number = strtoll(item, nullptr, 10);
        // strtoll gives 0 for text that does not start with a number, so zero means "look it up as
        // a name". With "100,staff", 100 is added directly and staff goes through getgrnam.
        if (number != 0) {
            add_hidden_group(static_cast<gid_t>(number));
        } else if (struct group *g = getgrnam(item)) {
            add_hidden_group(g->gr_gid);
        }
    }
    free(items);
}

bool hidegroups_contains(gid_t gid)
{
    // An empty list hides nothing, so hidegroups_init has to run before the first listing.
    for (size_t i = 0; i < hidden_count; i++)
        if (hidden_groups[i] == gid)
            return true;
    return false;
}

int format_listing_line(char *buffer, size_t size, const char *path, const struct stat &st,
                        const char *link_target, time_t now)
{
    char mode[11], owner[9], group[9], date[32];
    mode_string(mode, st);
    id_name(owner, static_cast<unsigned>(st.st_uid), passwdfile);
    id_name(group, static_cast<unsigned>(st.st_gid), groupfile);

    time_t modified = st.st_mtime;
    struct tm file_tm, now_tm;
    if (!localtime_r(&modified, &file_tm) || !localtime_r(&now, &now_tm)) {
        strcpy(date, "Jan 01  1970");
    } else if (file_tm.tm_year == now_tm.tm_year) {
        // Month, space-padded day and hh:mm.
        strftime(date, sizeof date, "%b %e %H:%M", &file_tm);
    } else {
        // Calendar year: the week-based year would show the last days of
        // December under the following year.
        strftime(date, sizeof date, "%b %d  %Y", &file_tm);
    }
    // The arrow needs both a link mode and a target, so a caller may pass a null link_target.
    bool is_link = S_ISLNK(st.st_mode) && link_target;
    return snprintf(buffer, size, "%s %3i %-8s %-8s %llu %s %s%s%s\r\n", mode,
                    static_cast<int>(st.st_nlink), owner, group,
                    static_cast<unsigned long long>(st.st_size), date, path, is_link ? " -> " : "",
                    is_link ? link_target : "");
}

void wharfd_stat(const char *path, FILE *stream)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        fprintf(stream, "213-Error: %s.\n", strerror(errno));
        return;
    }
    char target[258] = "";
    if (S_ISLNK(st.st_mode)) {
        // readlink adds no NUL, so one byte is kept back for it. A failure returns -1, which
        // leaves the target empty.
        ssize_t n = readlink(path, target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
    }
    char line[8192];
    int n = format_listing_line(line, sizeof line, path, st, target, time(nullptr));
    if (n > 0)
        fputs(line, stream);
}

void dirlist(const char *pattern, FILE *stream, int long_format)
{
    const bool show_hidden = option_yes("SHOW_HIDDEN_FILES");
    const bool show_unreadable = option_yes("SHOW_NONREADABLE_FILES");

    if (strstr(pattern, "/.") && strchr(pattern, '*'))
        return;

    glob_t names;
    memset(&names, 0, sizeof names);
    char *back = nullptr;
    bool entered = false;
    // opendir only tests whether the pattern names a directory that can be read; otherwise it is
    // expanded as a wildcard or a single file name.
    if (DIR *dir = opendir(pattern)) {
        closedir(dir);
        // The working directory belongs to the whole process, so it is saved here and restored
        // after the listing.
        back = wharfd_cwd_getcwd();
        if (chdir(pattern) != 0) {
            // Listing "*" here would show the wrong directory.
            free(back);
            return;
        }
        entered = true;
        // Globbing from inside the directory yields bare names, which resolve only until the chdir
        // back at the end.
        glob("*", 0, nullptr, &names);
        if (show_hidden)
            glob(".*", GLOB_APPEND, nullptr, &names);
    } else {
        glob(pattern, 0, nullptr, &names);
        if (show_hidden && pattern[0] == '*')
            glob(".*", GLOB_APPEND, nullptr, &names);
    }

    for (size_t i = 0; i < names.gl_pathc; i++) {
        const char *name = names.gl_pathv[i];
        // Checked without opening: opening a FIFO or a device has effects.
        if (!show_unreadable && faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) != 0)
            continue;
        list_one_entry(name, stream, long_format);
    }
    globfree(&names);

    if (entered) {
        if (chdir(back ? back : "/") != 0)
            wharfd_log("Could not return to directory '%s': %s.\n", back ? back : "/", strerror(errno));
        free(back);
    }
}

void command_stat(char *argument)
{
    char *mapped = *argument ? wharfd_cwd_mappath(argument) : wharfd_cwd_getcwd();
    if (!mapped) {
        control_printf(2, "451 Error: %s.", strerror(ENOMEM));
        return;
    }
    control_printf(1, "213-Status of %s:", argument);
    // The listing line goes straight to the connection, not through the
    // reply function (so not into the status log).
    int fd = dup(control_fd);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out) {
        wharfd_stat(mapped, out);
        // The stream is buffered, so a write error may show only here. Closing it also flushes the
        // listing ahead of the final 213 line, which bypasses this buffer.
        if (fclose(out) != 0)
            wharfd_log("Could not send the status of '%s': %s.\n", mapped, strerror(errno));
    } else {
        if (fd >= 0)
            close(fd);
        wharfd_log("Could not send the status of '%s': %s.\n", mapped, strerror(errno));
    }
    free(mapped);
    control_printf(1, "213 End of Status.");
}
