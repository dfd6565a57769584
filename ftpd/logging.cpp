// The daemon's log (a file or the system log) and the status log of every command and reply.
#include "logging.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include "config.h"
#include "control.h"
#include "session.h"

const char *wharfd_statuslog_path = "/var/wharfd.status";
FILE *statuslogforreading = nullptr;

namespace {

enum class log_target { none, file, system };

log_target target = log_target::none;
int log_fd = -1;
int statuslog_fd = -1;

// Messages are cut at this many characters, like the entries built from them.
constexpr size_t message_max = 1023;

const char *program_name()
{
    return global_argv && global_argv[0] ? global_argv[0] : "wharfd";
}

// One entry is one write on an O_APPEND descriptor, so the entries of many
// sessions interleave whole; only a signal or a full disk cuts one short.
void write_entry(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // a log that cannot be written must not end the session
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
}

size_t clamp_length(int n, size_t max)
{
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) > max ? max : static_cast<size_t>(n);
}

}  // namespace

void log_init()
{
    const char *logfile = config_getoption("LOGFILE");
    if (strcasecmp(logfile, "syslog") == 0) {
        openlog(program_name(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
        target = log_target::system;
    } else if (*logfile) {
        log_fd = open(logfile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            control_printf(2, "421-Could not open log file.\r\n421 Server disabled for security reasons.");
            exit(1);
        }
        target = log_target::file;
    }

    // The status log copies every command line of every session: readable by
    // root only.
    statuslog_fd = open(wharfd_statuslog_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    int rfd = open(wharfd_statuslog_path, O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
        statuslogforreading = fdopen(rfd, "r");
        if (!statuslogforreading)
            close(rfd);
    }
}

void wharfd_log(const char *format, ...)
{
    if (target == log_target::none)
        return;
    char message[message_max + 1];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (target == log_target::system) {
        syslog(LOG_DAEMON | LOG_INFO, "%s", message);
        return;
    }

    time_t now = time(nullptr);
    char when[32];
    if (!ctime_r(&now, when))
        strcpy(when, "?\n");
    when[strcspn(when, "\n")] = '\0';
    char line[message_max + 512];
    int len = snprintf(line, sizeof line, "%s %.255s[%i]: %s", when, program_name(),
                       static_cast<int>(getpid()), message);
    write_entry(log_fd, line, clamp_length(len, sizeof line - 1));
}

void wharfd_statuslog(int type, int level, const char *format, ...)
{
    if (statuslog_fd < 0)
        return;
    char text[message_max + 1];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    char entry[message_max + 64];
    int len = snprintf(entry, sizeof entry, "%i %i %i %s\n", static_cast<int>(getpid()), type,
                       level, text);
    write_entry(statuslog_fd, entry, clamp_length(len, sizeof entry - 1));
}

void log_end()
{
    if (target == log_target::file && log_fd >= 0)
        close(log_fd);
    else if (target == log_target::system)
        closelog();
    log_fd = -1;
    target = log_target::none;
    if (statuslog_fd >= 0)
        close(statuslog_fd);
    statuslog_fd = -1;
}
