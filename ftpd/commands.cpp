// The simple commands of the control channel: HELP, FEAT, SYST, NOOP, ALLO, QUIT.
#include "commands.h"

#include <cstdlib>
#include <strings.h>

#include "config.h"
#include "control.h"
#include "registry.h"

// Answers the simple control-channel commands, each handler writing its whole reply through
// control_printf. HELP and FEAT walk commands_table up to the entry with a null name, so a new
// table row shows up in HELP without a change here, and in FEAT once its in_feat is set. QUIT ends
// the process, while the other handlers return to their caller. The transfer, file management and
// administration verbs share one 502 reply.
void command_help(char *argument)
{
    if (!*argument) {
        control_printf(1, "214-The following commands are recognized.");
        for (const command_entry *c = commands_table; c->name; c++)
            control_printf(1, "214-%s", c->name);
        control_printf(1, "214 End of help");
        return;
    }
    // An argument that names no command gets no reply at all.
    for (const command_entry *c = commands_table; c->name; c++)
        if (strcasecmp(c->name, argument) == 0)
            control_printf(1, "214 Syntax: %s", c->syntax);
}

// In a multi-line FTP reply the hyphen after the code opens the list and "211 " closes it; the
// feature lines between start with a space.
void command_feat(char *)
{
    control_printf(1, "211-Extensions supported:");
    for (const command_entry *c = commands_table; c->name; c++)
        if (c->in_feat)
            control_printf(1, " %s", c->name);
    control_printf(1, "211 End");
}

void command_syst(char *) { control_printf(1, "215 UNIX Type: L8"); }

void command_noop(char *) { control_printf(1, "200 OK"); }

// Nothing is reserved: the size in the argument is ignored and the command simply succeeds.
void command_allo(char *) { control_printf(1, "200 OK"); }

void command_quit(char *)
{
    // An unset QUIT_MSG comes back as an empty string, never null, so the reply is then just the
    // code.
    control_printf(1, "221 %s", config_getoption("QUIT_MSG"));
    // Has to come before exit, which does not return.
    wharfdutmp_end();
    exit(0);
}

// Transfers, file management, SITE and administration are built separately;
// until then their verbs answer honestly that they are not available.
static void not_implemented() { control_printf(2, "502 Command not implemented."); }

// This and the handlers below ignore their argument and change no state.
void command_type(char *) { not_implemented(); }
void command_port(char *) { not_implemented(); }
void command_eprt(char *) { not_implemented(); }
void command_pasv(char *) { not_implemented(); }
void command_epsv(char *) { not_implemented(); }
void command_stor(char *) { not_implemented(); }
void command_appe(char *) { not_implemented(); }
void command_retr(char *) { not_implemented(); }
void command_list(char *) { not_implemented(); }
void command_nlst(char *) { not_implemented(); }
void command_rest(char *) { not_implemented(); }
void command_mget(char *) { not_implemented(); }
void command_mput(char *) { not_implemented(); }
void command_dele(char *) { not_implemented(); }
void command_mkd(char *) { not_implemented(); }
void command_rmd(char *) { not_implemented(); }
void command_rnfr(char *) { not_implemented(); }
void command_rnto(char *) { not_implemented(); }
void command_site(char *) { not_implemented(); }
void command_adminlogin(char *) { not_implemented(); }
