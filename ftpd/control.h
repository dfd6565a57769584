// Control connection: reading command lines, the reply function, the command table and dispatch.
#ifndef WHARFD_CONTROL_H
#define WHARFD_CONTROL_H

#include <cstddef>
#include "commands.h"

// The command table in its fixed order; ends with an entry whose name is null.
extern const command_entry commands_table[];

// Send one reply line (or several, when the format holds "\r\n") on the
// control connection and copy it into the status log. level: 1 success,
// 2 failure. At most 255 characters; CR LF is always appended.
void control_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Send a text file as continuation lines "<code>-<line>"; nothing when unreadable.
void print_file(int code, const char *path);
// Dispatch one command line; 0 when a handler ran or the verb was unknown, 1 when refused.
int parsecmd(char *line);
// Split a command line in place: remove its control characters, find the
// first table entry whose name is a prefix of it (case-insensitive) and point
// *argument past the name and the blanks after it. Null when no entry matches.
const command_entry *split_command(char *line, char **argument);
// The form of a command line that the status log keeps: the words of PASS
// and ADMIN_LOGIN become "****". True when the line was such a login line.
bool redact_command_line(const char *line, char *out, size_t size);
// Read and dispatch command lines until the end of input.
void command_loop();
// Read one line of the control connection (through its newline, at most
// size - 1 bytes; a longer line comes back in pieces) into line, NUL-ended.
// Returns its length, or -1 at the end of the input or a broken connection.
// A signal that interrupts the wait is acted on and the wait goes on.
// Everything that reads the control connection goes through here.
int control_getline(char *line, size_t size);
// Bytes of the control connection already read but not yet handed out
// (look at these before waiting on descriptor 0).
size_t control_buffered();
// The control connection's descriptor (standard error).
void setctlsocket(int fd);
extern int control_fd;

// Text helpers shared by the daemon.
void cutto(char *text, int n);
int replace(char *text, const char *what, const char *with, int limit);
char *mystrncpy(char *dst, const char *src, size_t n);

#endif
