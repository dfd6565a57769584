// Control connection: reading command lines, the reply function, the command table and dispatch.
#include "control.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <poll.h>
#include <unistd.h>

#include "config.h"
#include "logging.h"
#include "session.h"

int control_fd = 2;

void setctlsocket(int fd) { control_fd = fd; }

// Order matters: the first name that is a prefix of the line wins, and HELP
// and FEAT print in this order.
const command_entry commands_table[] = {
    {"USER", "<sp> username", command_user, 0, 0},
    {"PASS", "<sp> password", command_pass, 1, 0},
    {"XPWD", "(returns cwd)", command_pwd, 2, 1},
    {"PWD", "(returns cwd)", command_pwd, 2, 0},
    {"TYPE", "<sp> type-code (A or I)", command_type, 2, 0},
    {"PORT", "<sp> h1,h2,h3,h4,p1,p2", command_port, 2, 0},
    {"EPRT", "<sp><d><net-prt><d><ip><d><tcp-prt><d>", command_eprt, 2, 1},
    {"PASV", "(returns address/port)", command_pasv, 2, 0},
    {"EPSV", "(returns address/post)", command_epsv, 2, 1},
    {"ALLO", "<sp> size", command_allo, 2, 1},
    {"STOR", "<sp> pathname", command_stor, 2, 0},
    {"APPE", "<sp> pathname", command_appe, 2, 1},
    {"RETR", "<sp> pathname", command_retr, 2, 0},
    {"LIST", "[<sp> pathname]", command_list, 2, 0},
    {"NLST", "[<sp> pathname]", command_nlst, 2, 0},
    {"SYST", "(returns system type)", command_syst, 0, 0},
    {"MDTM", "<sp> pathname", command_mdtm, 2, 1},
    {"XCWD", "<sp> pathname", command_cwd, 2, 1},
    {"CWD", "<sp> pathname", command_cwd, 2, 0},
    {"XCUP", "(up one directory)", command_cdup, 2, 1},
    {"CDUP", "(up one directory)", command_cdup, 2, 0},
    {"DELE", "<sp> pathname", command_dele, 2, 0},
    {"XMKD", "<sp> pathname", command_mkd, 2, 1},
    {"MKD", "<sp> pathname", command_mkd, 2, 0},
    {"XRMD", "<sp> pathname", command_rmd, 2, 1},
    {"RMD", "<sp> pathname", command_rmd, 2, 0},
    {"NOOP", "(no operation)", command_noop, 2, 0},
    {"RNFR", "<sp> pathname", command_rnfr, 2, 0},
    {"RNTO", "<sp> pathname", command_rnto, 3, 0},
    {"REST", "<sp> byte-count", command_rest, 2, 1},
    {"SIZE", "<sp> pathname", command_size, 2, 1},
    {"QUIT", "(close control connection)", command_quit, 0, 0},
    {"HELP", "[<sp> command]", command_help, 2, 0},
    {"STAT", "<sp> pathname", command_stat, 2, 0},
    {"SITE", "<sp> string", command_site, 2, 0},
    {"FEAT", "(returns list of extensions)", command_feat, 2, 0},
    {"ADMIN_LOGIN", "(admin)", command_adminlogin, 0, 0},
    {"MGET", "<sp> pathname", command_mget, 2, 0},
    {"MPUT", "<sp> pathname", command_mput, 2, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Write all of buf to the control connection. A client that stops reading
// must not hold the session past its time-out or an order to end: once such
// a signal is pending the write is given up (the session is ending anyway).
// An alarm in administrative mode ends nothing, so it must not cost a reply.
static void control_write(const char *buf, size_t len)
{
    while (len > 0) {
        if (got_sigterm || (got_sigalrm && !alarm_ignored))
            return;
        ssize_t n = write(control_fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // the peer is gone; the next read sees the end of input
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
}

void control_printf(int level, const char *format, ...)
{
    char buf[256 + 2];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, 256, format, ap);
    va_end(ap);
    size_t len = n < 0 ? 0 : (static_cast<size_t>(n) > 255 ? 255 : static_cast<size_t>(n));
    buf[len] = '\r';
    buf[len + 1] = '\n';
    control_write(buf, len + 2);

    // The status log keeps the reply without its carriage returns.
    char copy[256 + 2];
    size_t j = 0;
    for (size_t i = 0; i < len + 2; i++)
        if (buf[i] != '\r')
            copy[j++] = buf[i];
    copy[j] = '\0';
    wharfd_statuslog(3, level, "%s", copy);
}

void print_file(int code, const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        // Only the newline goes; a last line without one keeps all its text.
        if (len > 0 && line[len - 1] == '\n')
            line[len - 1] = '\0';
        control_printf(1, "%i-%s", code, line);
    }
    fclose(f);
}

void cutto(char *text, int n)
{
    if (!text || n <= 0)
        return;
    size_t len = strlen(text);
    size_t cut = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
    memmove(text, text + cut, len - cut + 1);
}

int replace(char *text, const char *what, const char *with, int limit)
{
    if (!text || !what || !with || !*what)
        return 0;
    size_t wlen = strlen(what), rlen = strlen(with);
    size_t len = strlen(text);
    int count = 0;
    char *p = text;
    while ((p = strstr(p, what)) != nullptr) {
        size_t newlen = len - wlen + rlen;
        if (limit < 1 || newlen >= static_cast<size_t>(limit) - 1)
            break;
        memmove(p + rlen, p + wlen, strlen(p + wlen) + 1);
        memcpy(p, with, rlen);
        len = newlen;
        p += rlen;
        count++;
    }
    return count;
}

char *mystrncpy(char *dst, const char *src, size_t n)
{
    strncpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

// Remove every control character (tabs included) in place.
static void strip_control_chars(char *line)
{
    char *out = line;
    for (char *in = line; *in; in++)
        if (static_cast<unsigned char>(*in) >= 32)
            *out++ = *in;
    *out = '\0';
}

const command_entry *split_command(char *line, char **argument)
{
    strip_control_chars(line);
    *argument = line;
    for (const command_entry *c = commands_table; c->name; c++) {
        size_t len = strlen(c->name);
        if (strncasecmp(line, c->name, len) == 0) {
            char *arg = line + len;
            while (*arg == ' ' || *arg == '\t')
                arg++;
            *argument = arg;
            return c;
        }
    }
    return nullptr;
}

int parsecmd(char *line)
{
    char *argument;
    const command_entry *c = split_command(line, &argument);
    if (!c) {
        control_printf(2, "500 Unknown command: \"%s\"", line);
        return 0;
    }
    char key[64];
    snprintf(key, sizeof key, "ALLOWCOMMAND_%s", c->name);
    if (strcasecmp(config_getoption(key), "no") == 0) {
        control_printf(2, "550 The command '%s' is disabled.", c->name);
        return 1;
    }
    if (state >= c->state_needed) {
        c->function(argument);
        return 0;
    }
    switch (state) {
    case 0:
        control_printf(2, "503 USER expected.");
        break;
    case 1:
        control_printf(2, "503 PASS expected.");
        break;
    default:
        control_printf(2, "503 RNFR before RNTO expected.");
        break;
    }
    return 1;
}

bool redact_command_line(const char *line, char *out, size_t size)
{
    if (size == 0)
        return false;
    char clean[256];
    mystrncpy(clean, line, sizeof clean - 1);
    char *argument;
    const command_entry *c = split_command(clean, &argument);
    if (c && c->function == command_pass) {
        snprintf(out, size, "%s ****", c->name);
        return true;
    }
    if (c && c->function == command_adminlogin) {
        snprintf(out, size, "%s **** ****", c->name);
        return true;
    }
    snprintf(out, size, "%s", line);
    return false;
}

// Input of the control connection read but not yet handed out.
static char inbuf[4096];
static size_t inpos, inlen;

size_t control_buffered() { return inlen - inpos; }

int control_getline(char *line, size_t size)
{
    size_t n = 0;
    while (n + 1 < size) {
        if (inpos == inlen) {
            session_check_signals();
            struct pollfd fds[2] = {{0, POLLIN, 0}, {session_signal_fd(), POLLIN, 0}};
            int r = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents & POLLNVAL)
                break;  // no control connection at all
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;  // only the signal pipe woke us
            ssize_t got = read(0, inbuf, sizeof inbuf);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                break;
            }
            if (got == 0)
                break;
            inpos = 0;
            inlen = static_cast<size_t>(got);
        }
        char ch = inbuf[inpos++];
        line[n++] = ch;
        if (ch == '\n')
            break;
    }
    line[n] = '\0';
    return n == 0 ? -1 : static_cast<int>(n);
}

void command_loop()
{
    char line[255];
    // Set while the pieces of a PASS or ADMIN_LOGIN line too long for one
    // read are still coming: they are the rest of a secret, not commands, so
    // they are neither run nor echoed into the status log by a reply.
    bool secret_goes_on = false;
    int got;
    while ((got = control_getline(line, sizeof line)) >= 0) {
        arm_control_timeout();
        bool line_ends = line[got - 1] == '\n';
        if (secret_goes_on) {
            secret_goes_on = !line_ends;
            wharfd_statuslog(2, 0, "****");
            session_check_signals();
            continue;
        }
        // The line is a C string: a NUL byte ends it, as it ends the command.
        size_t len = strlen(line);
        line[len >= 2 ? len - 2 : 0] = '\0';
        // The status log copies every command line; passwords never reach it.
        char logged[sizeof line];
        secret_goes_on = redact_command_line(line, logged, sizeof logged) && !line_ends;
        wharfd_statuslog(2, 0, "%s", logged);
        parsecmd(line);
        session_check_signals();
    }
}
