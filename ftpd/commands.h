// Command handlers of the FTP control channel: one command_<verb> per entry of the command table.
#ifndef WHARFD_COMMANDS_H
#define WHARFD_COMMANDS_H

#include <cstdint>

// A handler gets the argument text of the command line: the rest of the line
// after the verb and the blanks that follow it, NUL-terminated, possibly empty
// (never null). The buffer belongs to the command loop and may be changed in
// place; it is overwritten by the next command line.
typedef void (*command_handler)(char *argument);

// One row of a command table (the main table and the SITE subcommand table).
struct command_entry {
    const char *name;        // verb; null ends the table
    const char *syntax;      // text shown by HELP; null for SITE subcommands
    command_handler function;
    uint8_t state_needed;    // the command runs only when `state` >= this
    uint8_t in_feat;         // 1: listed by FEAT
};

// Login (login.cpp)
void command_user(char *argument);
void command_pass(char *argument);
// Paths and file information (paths.cpp, dirlist.cpp, fileinfo.cpp)
void command_pwd(char *argument);   // PWD, XPWD
void command_cwd(char *argument);   // CWD, XCWD
void command_cdup(char *argument);  // CDUP, XCUP
void command_stat(char *argument);
void command_size(char *argument);
void command_mdtm(char *argument);
// Data connections and transfers
void command_type(char *argument);
void command_port(char *argument);
void command_eprt(char *argument);
void command_pasv(char *argument);
void command_epsv(char *argument);
void command_stor(char *argument);
void command_appe(char *argument);
void command_retr(char *argument);
void command_list(char *argument);
void command_nlst(char *argument);
void command_rest(char *argument);
void command_mget(char *argument);
void command_mput(char *argument);
// File management
void command_dele(char *argument);
void command_mkd(char *argument);   // MKD, XMKD
void command_rmd(char *argument);   // RMD, XRMD
void command_rnfr(char *argument);
void command_rnto(char *argument);
void command_site(char *argument);
// Administration
void command_adminlogin(char *argument);
// Simple commands (commands.cpp)
void command_allo(char *argument);
void command_syst(char *argument);
void command_noop(char *argument);
void command_quit(char *argument);
void command_help(char *argument);
void command_feat(char *argument);

#endif
