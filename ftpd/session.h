// Session-wide state of one daemon process, session start, signals and the exit handler.
#ifndef WHARFD_SESSION_H
#define WHARFD_SESSION_H

#include <csignal>
#include <netinet/in.h>

// Login state: 0 no user, 1 user given, 2 logged in, 3 rename pending.
extern int state;

// Command line.
extern int run_mode;            // 0 super-server, 1 listener detaching, 2 listener
extern int iCheckMemCreate;     // -k: USB-only write rules
extern int listen_fd;           // -s FD, else -1
extern bool listen_idle_exit;   // set by -s
extern char *port_arg;          // -p argument or null
extern int global_argc;
extern char **global_argv;      // global_argv[0] is the name in log lines; may be null in tests

// Connection.
extern int devnull;             // /dev/null opened for writing, or -1
extern int sock;                // current data-connection socket, or -1
extern struct sockaddr_in remotename;  // peer of the control connection
extern struct sockaddr_in name;        // local end of the control connection
extern char *remotehostname;           // peer's name or dotted address (never null once set)

// Values read at session start (and changed by a configuration re-read).
extern int control_timeout;     // seconds
extern int data_timeout;        // seconds
extern int xfer_bufsize;        // bytes
extern char *pre_write_script;  // null: none
extern char *post_write_script; // null: none

// Set by the signal handlers; acted on by session_check_signals().
extern volatile sig_atomic_t got_sighup, got_sigalrm, got_sigterm;
// When set, a SIGALRM is ignored (administrative mode).
extern bool alarm_ignored;

// Arm the control-connection time-out (alarm with control_timeout seconds).
void arm_control_timeout();
// Do the work of any signal that arrived: re-read the configuration on HUP,
// end the session on ALRM (with its 421 reply) or TERM. Long-running code
// (transfers) calls this whenever a blocking call returns EINTR.
void session_check_signals();
// Read end of the signal pipe (readable after any handled signal), or -1.
int session_signal_fd();
// Install the SIGHUP handler (all modes) and the session's SIGTERM/SIGALRM handlers.
void install_hangup_handler();
void install_session_handlers();
// Read the session values from the configuration (session start).
void read_session_values();
// Super-server session: everything from opening /dev/null to the end of the
// command loop; returns main's exit status.
int session_main(int argc, char **argv);
// Registered with atexit at session start.
void at_session_exit();

#endif
