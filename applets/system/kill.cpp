// kill and killall: send a signal to processes given by id or by name.
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "applets/system/kill.h"
#include "lib/libkx.h"

namespace {

const char kWhom[] = "you need to specify whom to kill";

// Answers "kill -l ARG...": a name gives its number, a number its name.
int list_signals(char **args)
{
    for (; *args; args++) {
        const char *arg = *args;
        if (std::isdigit(static_cast<unsigned char>(arg[0]))) {
            unsigned long n = kx_strtoul(arg, nullptr, 10);
            if (errno) {
                kx_error_msg("unknown signal '%s'", arg);
                return 1;
            }
            // Exit statuses of killed children are 128 + the signal.
            std::printf("%s\n", get_signame(static_cast<int>(n & 127)));
        } else {
            int signo = get_signum(arg);
            if (signo < 0) {
                kx_error_msg("unknown signal '%s'", arg);
                return 1;
            }
            std::printf("%d\n", signo);
        }
    }
    return 0;
}

int kill_pids(char **args, int signo)
{
    int errors = 0;
    for (; *args; args++) {
        const char *arg = *args;
        if (*arg == ' ')
            arg++;
        long n = kx_strtol(arg, nullptr, 10);
        // A value beyond the range of a process id would be cut to some
        // other process's id.
        if (errno || n < INT_MIN || n > INT_MAX) {
            kx_error_msg("bad pid '%s'", arg);
            errors++;
            continue;
        }
        pid_t pid = static_cast<pid_t>(n);
        if (kill(pid, signo) != 0) {
            kx_perror_msg("cannot kill pid %d", static_cast<int>(pid));
            errors++;
        }
    }
    return errors;
}

int kill_by_name(char **args, int signo, bool quiet)
{
    int errors = 0;
    pid_t self = getpid();
    for (; *args; args++) {
        pid_t *pids = find_pid_by_name(*args);
        bool any = false;
        for (pid_t *p = pids; *p; p++) {
            if (*p == self)
                continue;
            any = true;
            if (kill(*p, signo) != 0) {
                errors++;
                if (!quiet)
                    kx_perror_msg("cannot kill pid %u", static_cast<unsigned>(*p));
            }
        }
        // Only this process carrying the name still means nothing was killed.
        if (!any) {
            errors++;
            if (!quiet)
                kx_error_msg("%s: no process killed", *args);
        }
        std::free(pids);
    }
    return errors;
}

int flush_output(int status)
{
    if (std::fflush(stdout) != 0) {
        kx_perror_msg("%s", kx_msg_standard_output);
        return 1;
    }
    return status;
}

}  // namespace

// Also run inside the shell for its kill built-in: it returns, never exits,
// except for killall's usage error.
int kill_main(int argc, char **argv)
{
    size_t len = std::strlen(argv[0]);
    bool killall = len >= 3 && argv[0][len - 3] == 'a';
    bool quiet = false;
    int signo = SIGTERM;

    char **args = argv + 1;
    if (!*args) {
        kx_error_msg(kWhom);
        return 1;
    }

    char *arg = *args;
    if (arg[0] == '-') {
        if (std::strcmp(arg, "-l") == 0) {
            if (!args[1]) {
                print_signames();
                return flush_output(0);
            }
            return flush_output(list_signals(args + 1));
        }
        if (killall && std::strcmp(arg, "-q") == 0) {
            quiet = true;
            if (!args[1])
                kx_show_usage();
            arg = *++args;
        }
        if (arg[0] == '-') {
            signo = get_signum(arg + 1);
            if (signo < 0) {
                kx_error_msg("bad signal name '%s'", arg + 1);
                return 1;
            }
            args++;
        }
        if (!*args) {
            kx_error_msg(kWhom);
            return 1;
        }
    }
    (void)argc;

    int failures = killall ? kill_by_name(args, signo, quiet) : kill_pids(args, signo);
    // The status is the count of failures, but an exit status keeps only 8
    // bits: 256 failures must not read as success.
    return failures > 255 ? 255 : failures;
}
