// User and group names and ids from the system's databases.
#include "lib/users.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>

#include "lib/messages.h"
#include "lib/numbers.h"
#include "lib/strutil.h"

namespace {

char *name_or_id(char *buffer, int size, long id, const char *name, char kind)
{
    // Ids are unsigned: where long has 32 bits, one above 2^31 arrives
    // negative and is shown as the id it came from.
    unsigned long shown = kind == 'u' ? static_cast<unsigned long>(static_cast<uid_t>(id))
                                      : static_cast<unsigned long>(static_cast<gid_t>(id));
    if (size < 0) {
        if (!name)
            kx_error_msg_and_die("unknown %cid %lu", kind, shown);
        return const_cast<char *>(name);
    }
    if (size == 0)
        return nullptr;
    if (name)
        return safe_strncpy(buffer, name, static_cast<std::size_t>(size));
    std::snprintf(buffer, static_cast<std::size_t>(size), "%lu", shown);
    return nullptr;
}

// True and the value when the text is a clean decimal number that is an id:
// a bigger one would be cut to some other id (2^32 to root) where long is
// wider than uid_t, so it is left to the name lookup, as where it is not.
bool as_number(const char *text, unsigned long *value)
{
    *value = kx_strtoul(text, nullptr, 10);
    return errno == 0 && *value <= static_cast<unsigned long>(static_cast<uid_t>(-1));
}

}  // namespace

char *kx_getpwuid(char *buffer, int size, long uid)
{
    struct passwd *pw = getpwuid(static_cast<uid_t>(uid));
    return name_or_id(buffer, size, uid, pw ? pw->pw_name : nullptr, 'u');
}

char *kx_getgrgid(char *buffer, int size, long gid)
{
    struct group *gr = getgrgid(static_cast<gid_t>(gid));
    return name_or_id(buffer, size, gid, gr ? gr->gr_name : nullptr, 'g');
}

long xuname2uid(const char *name)
{
    struct passwd *pw = getpwnam(name);
    if (!pw)
        kx_error_msg_and_die("unknown user name: %s", name);
    return static_cast<long>(pw->pw_uid);
}

long xgroup2gid(const char *name)
{
    struct group *gr = getgrnam(name);
    if (!gr)
        kx_error_msg_and_die("unknown group name: %s", name);
    return static_cast<long>(gr->gr_gid);
}

unsigned long get_ug_id(const char *text, long (*lookup)(const char *))
{
    unsigned long id;
    if (as_number(text, &id))
        return id;
    return static_cast<unsigned long>(lookup(text));
}

void parse_chown_usergroup_or_die(kx_uidgid *ids, char *text)
{
    ids->uid = static_cast<uid_t>(-1);
    ids->gid = static_cast<gid_t>(-1);

    // "user.group" is the older spelling of "user:group".
    char *dot = std::strchr(text, '.');
    if (dot)
        *dot = ':';

    char *colon = std::strchr(text, ':');
    if (!colon) {
        ids->uid = static_cast<uid_t>(get_ug_id(text, xuname2uid));
        return;
    }
    if (colon == text) {
        ids->gid = static_cast<gid_t>(get_ug_id(text + 1, xgroup2gid));
        return;
    }

    bool own_group = colon[1] == '\0';
    *colon = '\0';
    const char *user = text;
    struct passwd *pw;
    unsigned long n;
    if (as_number(user, &n)) {
        ids->uid = static_cast<uid_t>(n);
        pw = getpwuid(ids->uid);
    } else {
        pw = getpwnam(user);
        if (!pw) {
            if (!own_group)
                *colon = ':';
            kx_error_msg_and_die("unknown user/group %s", text);
        }
        ids->uid = pw->pw_uid;
    }
    if (own_group) {
        // A numeric user without an entry has no group of its own: use its number.
        ids->gid = pw ? pw->pw_gid : static_cast<gid_t>(ids->uid);
        return;
    }
    const char *group = colon + 1;
    if (as_number(group, &n)) {
        ids->gid = static_cast<gid_t>(n);
    } else {
        struct group *gr = getgrnam(group);
        if (!gr) {
            *colon = ':';
            kx_error_msg_and_die("unknown user/group %s", text);
        }
        ids->gid = gr->gr_gid;
    }
}
