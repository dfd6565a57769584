// User and group names and ids: lookups that die on unknown names, and OWNER[:GROUP] parsing.
#pragma once

#include <sys/types.h>

// size > 0: the user's name copied into buffer (returned), or the id in decimal
// and null when unknown. size < 0: the name, or dies "unknown uid %ld".
char *kx_getpwuid(char *buffer, int size, long uid);
// The same for groups ("unknown gid %ld").
char *kx_getgrgid(char *buffer, int size, long gid);

// The id of a name; die "unknown user name: %s" / "unknown group name: %s".
long xuname2uid(const char *name);
long xgroup2gid(const char *name);

// A decimal text is the id itself; any other text goes to `lookup`.
unsigned long get_ug_id(const char *text, long (*lookup)(const char *));

struct kx_uidgid {
    uid_t uid;  // (uid_t)-1 when not given
    gid_t gid;  // (gid_t)-1 when not given
};
// USER, USER:GROUP, USER:, :GROUP (and '.' for ':'); modifies text.
void parse_chown_usergroup_or_die(kx_uidgid *ids, char *text);
