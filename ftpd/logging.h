// The daemon's log (a file or the system log) and the status log of every command and reply.
#ifndef WHARFD_LOGGING_H
#define WHARFD_LOGGING_H

#include <cstdio>

// The status log's path (fixed; tests point it elsewhere before log_init).
extern const char *wharfd_statuslog_path;
// Reading handle of the status log (the administrator's live view), or null.
extern FILE *statuslogforreading;

// Open the log named by LOGFILE ("syslog", a path, or nothing) and the status
// log. A log file that cannot be opened ends the process with a 421 reply.
void log_init();
// One log line "<ctime> <argv0>[<pid>]: <message>"; messages carry their "\n".
void wharfd_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// One status-log entry "<pid> <type> <level> <text>\n".
void wharfd_statuslog(int type, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Close the log and the status log's writing handle.
void log_end();

#endif
