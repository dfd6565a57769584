// The applet table's interface: lookup, start, dispatch, help texts.
#pragma once

#include <cstdio>

extern const char *applet_name;
extern const char kx_banner[];
extern const char kx_kestrix_exec_path[];

int applet_lookup(const char *name);
[[noreturn]] void applet_start(int applet_no, char **argv);
void dispatch_by_name(const char *name, char **argv);
[[noreturn]] void kx_show_usage();

// The name list of the help screen: tab-led lines of comma-separated names,
// wrapped once a line reaches 53 characters. `pool` is NUL-separated names
// ended by an empty name.
void kx_print_applet_list(FILE *out, const char *pool);
void kx_print_help_screen(FILE *out);
// Creates one link per applet under its install directory; never fails.
void kx_install_links(bool symbolic);
