// Login: USER and PASS, the user database, the change of root and identity, wtmp.
#ifndef WHARFD_LOGIN_H
#define WHARFD_LOGIN_H

#include <cstdio>
#include <pwd.h>
#include <sys/types.h>

// The current user name (at most 30 characters), set by USER and ALIAS.
extern char user[31];
// Copy of the system account of `user` as found at USER (fields are heap
// copies); valid while userinfo_set (config.h) is set.
extern struct passwd userinfo;
// /etc/passwd and /etc/group, opened at login when RESOLVE_UIDS is "yes"
// before the root directory changes; null otherwise.
extern FILE *passwdfile;
extern FILE *groupfile;
// From RATIO at login; nothing else reads them.
extern int ratio_send, ratio_recv;

// Session start: open wtmp (unless LOG_WTMP is "no"), then INITIAL_CHROOT.
void login_init();
// Exit handler: the wtmp logout record, then close wtmp.
void login_end();
// Fill userinfo from the system account of `user`; sets userinfo_set when found.
void init_userinfo();
// 0 when password is right for the system account `user`.
int checkpass(const char *password);
// The whole login after PASS; 0 on success (state is then 2).
int wharfd_login(const char *password);
// Apply the UMASK option (022 when empty or unreadable).
void new_umask();
// The id (third field) of name in an open passwd or group file, -1 when not found.
int mygetpwnam(const char *name, FILE *file);
// The name for id in an open passwd or group file written into buffer (at least
// 32 bytes), or the decimal id; returns buffer.
char *mygetpwuid(int id, FILE *file, char *buffer);

#endif
