// Session of one daemon process: start-up, greeting, signals, control time-out and the exit handler.
#include "session.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config.h"
#include "control.h"
#include "dirlist.h"
#include "logging.h"
#include "login.h"
#include "paths.h"
#include "registry.h"

int state = 0;

int run_mode = 0;
int iCheckMemCreate = 0;
int listen_fd = -1;
bool listen_idle_exit = false;
char *port_arg = nullptr;
int global_argc = 0;
char **global_argv = nullptr;

int devnull = -1;
int sock = -1;
struct sockaddr_in remotename;
struct sockaddr_in name;
char *remotehostname = nullptr;

int control_timeout = 300;
int data_timeout = 100;
int xfer_bufsize = 64000;
char *pre_write_script = nullptr;
char *post_write_script = nullptr;

volatile sig_atomic_t got_sighup, got_sigalrm, got_sigterm;
bool alarm_ignored = false;

// The handlers only note the signal and wake the command loop through a pipe,
// so that a signal arriving just before the loop starts to wait is not lost.
static int signal_pipe[2] = {-1, -1};

int session_signal_fd() { return signal_pipe[0]; }

static void wake_loop()
{
    if (signal_pipe[1] >= 0) {
        int saved = errno;
        char byte = 0;
        if (write(signal_pipe[1], &byte, 1) < 0) {
            // The pipe is full: the loop has a wake-up pending anyway.
        }
        errno = saved;
    }
}

static void on_hangup(int) { got_sighup = 1; wake_loop(); }
static void on_alarm(int) { got_sigalrm = 1; wake_loop(); }
static void on_term(int) { got_sigterm = 1; wake_loop(); }

static void open_signal_pipe()
{
    if (signal_pipe[0] >= 0)
        return;
    int fds[2];
    if (pipe(fds) < 0)
        return;  // without the pipe the flags are still seen after each read
    for (int fd : fds) {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
    }
    signal_pipe[0] = fds[0];
    signal_pipe[1] = fds[1];
}

// No SA_RESTART: a blocking call returns EINTR and the caller looks at the flags.
static void set_handler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) < 0)
        wharfd_log("Could not install the handler of signal %d: %s\n", sig, strerror(errno));
}

void install_hangup_handler()
{
    open_signal_pipe();
    set_handler(SIGHUP, on_hangup);
}

void install_session_handlers()
{
    open_signal_pipe();
    set_handler(SIGTERM, on_term);
    set_handler(SIGALRM, on_alarm);
    // A peer that goes away shows as a failed write and then the end of the
    // input, so the exit handler still frees the registry slot.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGPIPE, &sa, nullptr) < 0)
        wharfd_log("Could not ignore SIGPIPE: %s\n", strerror(errno));
}

void arm_control_timeout() { alarm(static_cast<unsigned>(control_timeout)); }

void session_check_signals()
{
    if (signal_pipe[0] >= 0) {
        char drain[64];
        while (read(signal_pipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (got_sighup) {
        got_sighup = 0;
        wharfd_log("Caught HUP signal. Re-reading config file.\n");
        Reread_Config_File();
    }
    if (got_sigterm) {
        got_sigterm = 0;
        wharfdutmp_end();
        exit(0);
    }
    if (got_sigalrm) {
        got_sigalrm = 0;
        if (!alarm_ignored) {
            // Should the client not read, a second alarm ends the wait on the reply.
            alarm(5);
            wharfdutmp_end();
            wharfd_log("Kicked from the server due to control connection timeout.\n");
            control_printf(2, "421 Kicked from the server due to control connection timeout.");
            exit(0);
        }
    }
}

// strtoul with base 0, where a text that reads as negative gives neg_value.
// Only digits may follow the minus sign: "- 5" and "--5" read as nothing (0).
static unsigned long read_unsigned(const char *text, unsigned long neg_value)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        p++;
    if (*p == '-') {
        if (p[1] < '0' || p[1] > '9')
            return 0;
        return strtoul(p + 1, nullptr, 0) != 0 ? neg_value : 0;
    }
    return strtoul(text, nullptr, 0);
}

static int clamp_int(unsigned long v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

static char *script_or_none(const char *text)
{
    if (!*text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy)
        wharfd_log("Out of memory reading the write scripts.\n");
    return copy;
}

void read_session_values()
{
    unsigned long v = read_unsigned(config_getoption("CONTROL_TIMEOUT"), 0);
    control_timeout = v == 0 ? 300 : clamp_int(v);
    v = read_unsigned(config_getoption("DATA_TIMEOUT"), 0);
    data_timeout = v == 0 ? 100 : clamp_int(v);
    v = read_unsigned(config_getoption("XFER_BUFSIZE"), 9);
    xfer_bufsize = (v == 0 || v > 1000000) ? 64000 : static_cast<int>(v);
    free(pre_write_script);
    free(post_write_script);
    pre_write_script = script_or_none(config_getoption("PRE_WRITE_SCRIPT"));
    post_write_script = script_or_none(config_getoption("POST_WRITE_SCRIPT"));
}

// getpeername/getsockname into an IPv4 address; a super-server listening on
// an IPv6 socket hands over IPv4 peers as mapped addresses.
static int ipv4_address(int fd, bool peer, struct sockaddr_in *out)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    int r = peer ? getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len)
                 : getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len);
    if (r < 0)
        return -1;
    memset(out, 0, sizeof *out);
    if (ss.ss_family == AF_INET) {
        memcpy(out, &ss, sizeof *out);
        return 0;
    }
    if (ss.ss_family == AF_INET6) {
        const struct sockaddr_in6 *s6 = reinterpret_cast<const struct sockaddr_in6 *>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
            out->sin_family = AF_INET;
            out->sin_port = s6->sin6_port;
            memcpy(&out->sin_addr, s6->sin6_addr.s6_addr + 12, 4);
            return 0;
        }
    }
    errno = EAFNOSUPPORT;
    return -1;
}

static char *make_remotehostname()
{
    const char *dotted = inet_ntoa(remotename.sin_addr);
    const char *chosen = dotted;
    if (strcasecmp(config_getoption("RESOLVE_CLIENT_IP"), "yes") == 0) {
        struct hostent *he = gethostbyaddr(&remotename.sin_addr, sizeof remotename.sin_addr, AF_INET);
        if (he && he->h_name)
            chosen = he->h_name;
    }
    char *copy = strdup(chosen ? chosen : "");
    if (!copy)
        copy = strdup("");
    return copy;
}

static void send_greeting()
{
    char hello[512];
    mystrncpy(hello, config_getoption("HELLO_STRING"), sizeof hello - 1);
    char dotted[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &name.sin_addr, dotted, sizeof dotted))
        dotted[0] = '\0';
    if (strstr(hello, "%h")) {
        struct hostent *he = gethostbyaddr(&name.sin_addr, sizeof name.sin_addr, AF_INET);
        replace(hello, "%h", he && he->h_name ? he->h_name : dotted, sizeof hello);
    }
    replace(hello, "%i", dotted, sizeof hello);
    control_printf(1, "220 %s", hello);
}

static void set_socket_flag(int fd, int option, const char *what)
{
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, option, &one, sizeof one) < 0)
        wharfd_log("Could not set %s on the control connection: %s\n", what, strerror(errno));
}

void at_session_exit()
{
    if (passwdfile) {
        fclose(passwdfile);
        passwdfile = nullptr;
    }
    if (groupfile) {
        fclose(groupfile);
        groupfile = nullptr;
    }
    config_end();
    wharfd_log("Quitting.\n");
    wharfd_statuslog(1, 0, "quit");
    wharfdutmp_end();
    log_end();
    login_end();
    wharfd_cwd_end();
    if (run_mode != 0) {
        if (sock >= 0)
            close(sock);
        close(0);
        close(1);
        close(2);
    }
}

static char empty_hostname[1];

int session_main(int argc, char **argv)
{
    devnull = open("/dev/null", O_WRONLY);
    global_argc = argc;
    global_argv = argv;
    // Under a super-server standard output is the connection too: point it at
    // /dev/null so that nothing but replies ever reaches the client.
    int stdout_errno = devnull < 0 ? errno : 0;
    if (run_mode == 0 && devnull > 1 && dup2(devnull, 1) < 0)
        stdout_errno = errno;

    if (run_mode == 0) {
        config_init();
        hidegroups_init();
    }
    log_init();
    if (stdout_errno)
        wharfd_log("Could not point standard output at /dev/null: %s\n", strerror(stdout_errno));
    wharfdutmp_init();
    login_init();

    if (atexit(at_session_exit) != 0)
        wharfd_log("Could not register the exit handler.\n");
    install_session_handlers();

    read_session_values();

    if (ipv4_address(2, true, &remotename) < 0) {
        control_printf(2, "421-Could not get peer IP address.\r\n421 %s.", strerror(errno));
        return 0;
    }
    set_socket_flag(0, SO_OOBINLINE, "SO_OOBINLINE");
    set_socket_flag(0, SO_KEEPALIVE, "SO_KEEPALIVE");

    remotehostname = make_remotehostname();
    wharfd_log("Incoming connection from %s.\n", remotehostname);
    wharfd_statuslog(1, 0, "connect %s", remotehostname);

    if (ipv4_address(0, false, &name) < 0)
        wharfd_log("Could not get the local address: %s\n", strerror(errno));

    const char *motd = config_getoption("MOTD_GLOBAL");
    if (*motd)
        print_file(220, motd);
    send_greeting();

    arm_control_timeout();
    command_loop();

    usleep(10);
    free(remotehostname);
    remotehostname = empty_hostname;
    return 0;
}
