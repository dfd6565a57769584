// Entry point of the FTP daemon: version query, command line, and the choice of process model.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "config.h"
#include "session.h"

static const char usage_text[] =
    "Usage: %s [-h] [-i|-d|-D] [-c <filename>|-n] [-p <portnum>] [-k]\n"
    "-h print this help\n"
    "-i (default) run from inetd\n"
    "-d daemon mode: fork() and run in TCP listen mode\n"
    "-D run in TCP listen mode, but don't pre-fork()\n"
    "-c read the config file named \"filename\" instead of /etc/wharfd.conf\n"
    "-n no config file, use defaults\n"
    "-p set the listened port of ftp server-k check directory.\n";

static char **my_argv_list;
// The copy that -c made, so that a later -c or -n does not leak it.
static char *configpath_copy;

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "qelv") == 0) {
        printf("\r\nKX100 WHARFD <wharfd> V1.00.\n");
        return fflush(stdout) == 0 ? 0 : 1;
    }

    my_argv_list = argv;
    install_hangup_handler();

    // Under a super-server standard error is the connection: getopt must not
    // complain there about options it does not know (they are ignored).
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "c:s:t:p:khdDin")) != -1) {
        switch (c) {
        case 'h':
            printf(usage_text, argv[0]);
            return fflush(stdout) == 0 ? 0 : 1;
        case 'i':
            run_mode = 0;
            break;
        case 'd':
            run_mode = 1;
            break;
        case 'D':
            run_mode = 2;
            break;
        case 'c': {
            char *copy = strdup(optarg);
            if (!copy) {
                fputs("Out of memory.\n", stderr);
                return 1;
            }
            free(configpath_copy);
            configpath = configpath_copy = copy;
            break;
        }
        case 'n':
            free(configpath_copy);
            configpath = configpath_copy = nullptr;
            break;
        case 'p':
            port_arg = optarg;
            break;
        case 'k':
            iCheckMemCreate = 1;
            break;
        case 's':
            listen_fd = atoi(optarg);
            listen_idle_exit = true;
            break;
        default:  // -t and unknown options
            break;
        }
    }

    if (run_mode == 0)
        return session_main(argc, my_argv_list);

    // The listener (its own accept loop, admission and access control) is
    // not part of this build; say so instead of serving nothing.
    fputs("wharfd: listener mode (-d, -D) is not available in this build; run it from a super-server\n",
          stderr);
    return 1;
}
