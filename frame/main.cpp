// Entry point of the multi-call binary: the name it runs under picks the applet.
#include "frame/applets.h"
#include "lib/messages.h"
#include "lib/strutil.h"

int main(int argc, char **argv)
{
    (void)argc;
    applet_name = "kestrix";
    const char *name = argv[0] ? argv[0] : "kestrix";
    if (name[0] == '-')
        name++;
    applet_name = kx_basename(name);
    dispatch_by_name(applet_name, argv);
    kx_error_msg_and_die("applet not found");
}
