// The one message format of every applet, and the single fatal exit.
#include "lib/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <syslog.h>
#include <unistd.h>

#include "frame/applets.h"
#include "lib/io.h"

// Builds each error message as one string and sends it to standard error, the system log or both,
// as logmode selects. The error printers are thin layers over kx_verror_msg that differ in the
// error text they add and in whether they then leave through xfunc_die. Informational messages
// take a separate path to standard output or the log, without the applet name.
std::uint8_t logmode = LOGMODE_STDIO;
const char *msg_eol = "\n";
// Exit status used by xfunc_die, so changing it affects every fatal path that ends there.
int xfunc_error_retval = 1;
// Seconds to wait before a fatal exit; 0 means no wait.
int die_sleep;
char kx_common_bufsiz1[KX_COMMON_BUFSIZE];

const char kx_msg_memory_exhausted[] = "memory exhausted";
const char kx_msg_invalid_date[] = "invalid date '%s'";
const char kx_msg_write_error[] = "write error";
const char kx_msg_read_error[] = "read error";
const char kx_msg_can_not_create_raw_socket[] = "can't create raw socket";
const char kx_msg_perm_denied_are_you_root[] = "permission denied. (are you root?)";
const char kx_msg_requires_arg[] = "%s requires an argument";
const char kx_msg_standard_output[] = "standard output";
const char kx_str_default[] = "default";
const char kx_dev_null[] = "/dev/null";
const char kx_default_login_shell[] = "-/bin/sh";
const char kx_PATH_root_path[] = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";
const char kx_path_mtab_file[] = "/proc/mounts";

void xfunc_die()
{
    if (die_sleep)
        sleep(die_sleep);
    exit(xfunc_error_retval);
}

void fflush_stdout_and_exit(int status)
{
    // An error met earlier by a buffered write counts as much as one now.
    if (fflush(stdout) || ferror(stdout))
        kx_perror_msg_and_die("%s", kx_msg_standard_output);
    exit(status);
}

void kx_verror_msg(const char *fmt, va_list ap, const char *strerr)
{
    if (!logmode)
        return;
    if (!fmt)
        fmt = "";
    char *msg;
    // When formatting fails the message is dropped, and the caller carries on, to its exit if it
    // is a fatal one.
    if (vasprintf(&msg, fmt, ap) < 0)
        return;
    const char *name = applet_name ? applet_name : "";
    size_t name_len = strlen(name);
    size_t msg_len = strlen(msg);
    size_t err_len = strerr ? strlen(strerr) : 0;
    size_t eol_len = strlen(msg_eol);
    // name ": " msg [": " err] eol NUL
    size_t total = name_len + 2 + msg_len + (strerr ? 2 + err_len : 0) + eol_len + 1;
    // Name "cp", message "bad", no error text and a newline need 2 + 2 + 3 + 0 + 1 + 1 = 9 bytes.
    // A failed malloc drops the message and returns.
    char *buf = static_cast<char *>(malloc(total));
    if (!buf) {
        free(msg);
        return;
    }
    char *p = buf;
    memcpy(p, name, name_len);
    p += name_len;
    *p++ = ':';
    *p++ = ' ';
    memcpy(p, msg, msg_len);
    p += msg_len;
    if (strerr) {
        // With an empty format the ": " after the name already separates it from the error text,
        // so a second one is left out.
        if (fmt[0]) {
            *p++ = ':';
            *p++ = ' ';
        }
        memcpy(p, strerr, err_len);
        p += err_len;
    }
    memcpy(p, msg_eol, eol_len);
    p += eol_len;
    *p = '\0';
    free(msg);

    if (logmode & LOGMODE_STDIO) {
        // Buffered output goes out first, so that it appears ahead of the error when both streams
        // share a terminal or file.
        fflush(stdout);
        // The length p - buf leaves out the NUL.
        full_write(STDERR_FILENO, buf, p - buf);
    }
    // The log gets the text after the name and its ": ". Passing it through "%s" keeps percent
    // signs in the message from being taken as conversions.
    if (logmode & LOGMODE_SYSLOG)
        syslog(LOG_ERR, "%s", buf + name_len + 2);
    free(buf);
}

void kx_error_msg(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    kx_verror_msg(fmt, ap, nullptr);
    va_end(ap);
}

void kx_error_msg_and_die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    kx_verror_msg(fmt, ap, nullptr);
    va_end(ap);
    // The exit does not depend on logmode: a silenced message still ends the process.
    xfunc_die();
}

// The error text of errno, or none when errno is 0.
static const char *errno_text(int e)
{
    // strerror(0) would add a text that reports no error; null makes kx_verror_msg leave that part
    // out.
    return e ? strerror(e) : nullptr;
}

void kx_perror_msg(const char *fmt, ...)
{
    // Taken first, before the library calls made while formatting and writing can change errno.
    int e = errno;
    va_list ap;
    va_start(ap, fmt);
    kx_verror_msg(fmt, ap, errno_text(e));
    va_end(ap);
}

void kx_perror_msg_and_die(const char *fmt, ...)
{
    int e = errno;
    va_list ap;
    va_start(ap, fmt);
    kx_verror_msg(fmt, ap, errno_text(e));
    va_end(ap);
    xfunc_die();
}

void kx_simple_perror_msg(const char *s)
{
    kx_perror_msg("%s", s);
}

void kx_simple_perror_msg_and_die(const char *s)
{
    kx_perror_msg_and_die("%s", s);
}

// Formats with the given error text; not format-checked, so it also takes "".
static void error_with(const char *strerr, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    kx_verror_msg(fmt, ap, strerr);
    va_end(ap);
}

void kx_perror_nomsg_and_die()
{
    // An empty format: the applet name, ": " and the error text.
    error_with(errno_text(errno), "");
    xfunc_die();
}

void kx_herror_msg_and_die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Resolver lookups report through h_errno rather than errno, hence the different text
    // function.
    kx_verror_msg(fmt, ap, hstrerror(h_errno));
    va_end(ap);
    xfunc_die();
}

void kx_info_msg(const char *fmt, ...)
{
    va_list ap;
    if (logmode & LOGMODE_STDIO) {
        va_start(ap, fmt);
        vprintf(fmt, ap);
        va_end(ap);
        fputs(msg_eol, stdout);
    }
    if (logmode & LOGMODE_SYSLOG) {
        // vprintf may have used up the argument list, so the log needs a fresh va_start when both
        // outputs are on.
        va_start(ap, fmt);
        vsyslog(LOG_INFO, fmt, ap);
        va_end(ap);
    }
}
