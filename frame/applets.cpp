// Applet lookup, start, dispatch by name, the binary's help screen and --install.
#include "frame/applets.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "applet_table.h"
#include "lib/libkx.h"

// Maps a program name to an applet and runs it in this process. dispatch_by_name looks the name up
// and passes its index to applet_start, which exits with the applet's status; a name that is no
// applet but starts with "kestrix" goes to run_self for the binary's own options. Dispatch
// therefore returns only when the name is unknown, and callers report that. One index selects an
// applet's name, entry function, install directory and help text, so those tables must keep the
// same order. kx_show_usage finds its text through applet_name, which must be set first.
const char *applet_name = "kestrix";
const char kx_banner[] = "Kestrix v" KX_VERSION " (" KX_BUILD_TIME ")";
const char kx_kestrix_exec_path[] = "/proc/self/exe";

static const char *const install_directories[] = {"", "/bin", "/sbin", "/usr/bin", "/usr/sbin"};

static const char *applet_name_of(int n)
{
    return applet_name_pool + applet_name_offsets[n];
}

// A binary search: the names must be in ascending strcmp order, or existing applets would not be
// found. Returns -1 for an unknown name.
int applet_lookup(const char *name)
{
    int lo = 0, hi = KX_NUM_APPLETS - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = strcmp(name, applet_name_of(mid));
        if (c == 0)
            return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

void applet_start(int applet_no, char **argv)
{
    int argc = 0;
    while (argv[argc])
        argc++;
    // Taken from the table rather than argv[0], so that the usage text can be looked up by it.
    applet_name = applet_name_of(applet_no);
    xfunc_error_retval = 1;
    optind = 1;
    // Caught only as the sole argument; with more arguments "--help" is left to the applet.
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        kx_show_usage();
    int status = applet_entry_table[applet_no](argc, argv);
    // A write error on standard output is never a silent success; an applet
    // that already failed keeps its own status and message.
    if (status == 0)
        fflush_stdout_and_exit(0);
    fflush(stdout);
    exit(status);
}

void kx_print_applet_list(FILE *out, const char *pool)
{
    int col = 0;
    for (const char *name = pool; *name; name += strlen(name) + 1) {
        const char *sep;
        // The width is tested before a name is printed, so a line may run past 53. The count
        // includes separators: "cat" after the tab makes 4, and ", cp" brings it to 8.
        if (col >= 53) {
            fputs(",\n", out);
            sep = "\t";
            col = 0;
        } else if (col == 0) {
            sep = "\t";
        } else {
            sep = ", ";
        }
        col += fprintf(out, "%s%s", sep, name);
    }
    fputs("\n\n", out);
}

void kx_print_help_screen(FILE *out)
{
    fprintf(out, "%s multi-call binary\n", kx_banner);
    fputs("Copyright (C) the Kestrix developers.\n"
          "Kestrix is free software: it may be copied and changed under the\n"
          "terms of the licence that comes with its source.\n"
          "\n"
          "Usage: kestrix [function] [arguments]...\n"
          "   or: function [arguments]...\n"
          "\n"
          "\tKestrix is a multi-call binary that combines many common Unix\n"
          "\tutilities into a single executable.  Most people will create a\n"
          "\tlink to kestrix for each function they wish to use and Kestrix\n"
          "\twill act like whatever it was invoked as!\n"
          "\n"
          "Currently defined functions:\n",
          out);
    kx_print_applet_list(out, applet_name_pool);
}

void kx_install_links(bool symbolic)
{
    // Resolves the running binary's real path, because a link to /proc/self/exe would point to
    // whichever process opens it.
    char *target = xmalloc_readlink(kx_kestrix_exec_path);
    if (!target)
        target = xstrdup(kx_kestrix_exec_path);
    for (int n = 0; n < KX_NUM_APPLETS; n++) {
        // Each byte packs two 4-bit codes, the even index in the low half: applet 5 uses the high
        // half of byte 2. Code 3 selects /usr/bin; codes of 5 and above get the empty prefix.
        unsigned code = (applet_install_codes[n / 2] >> (4 * (n % 2))) & 0x0F;
        const char *dir = code < 5 ? install_directories[code] : "";
        char *path = concat_path_file(dir, applet_name_of(n));
        int r = symbolic ? symlink(target, path) : link(target, path);
        // A name that already exists is left as it is without a message; other failures are
        // reported and the loop goes on.
        if (r != 0 && errno != EEXIST)
            kx_simple_perror_msg(path);
        free(path);
    }
    free(target);
}

[[noreturn]] static void run_self(char **argv)
{
    if (!argv[1]) {
        kx_print_help_screen(stdout);
        fflush_stdout_and_exit(0);
    }
    if (strcmp(argv[1], "--install") == 0) {
        kx_install_links(argv[2] && strcmp(argv[2], "-s") == 0);
        fflush_stdout_and_exit(0);
    }
    if (strcmp(argv[1], "--help") == 0) {
        if (!argv[2]) {
            kx_print_help_screen(stdout);
            fflush_stdout_and_exit(0);
        }
        // "kestrix --help NAME": NAME sees exactly one argument, --help.
        argv[0] = argv[2];
        // The vector is now NAME, "--help", null, so applet_start counts two arguments and shows
        // the usage of NAME.
        argv[2] = nullptr;
        applet_name = kx_get_last_path_component_nostrip(argv[0]);
        dispatch_by_name(applet_name, argv);
        kx_error_msg_and_die("applet not found");
    }
    applet_name = kx_get_last_path_component_nostrip(argv[1]);
    // Shifting by one makes NAME the applet's argv[0]; a repeated "kestrix" loses one word per
    // round, so the recursion ends.
    dispatch_by_name(applet_name, argv + 1);
    kx_error_msg_and_die("applet not found");
}

void dispatch_by_name(const char *name, char **argv)
{
    int n = applet_lookup(name);
    if (n >= 0)
        applet_start(n, argv);
    // Only the prefix is compared, so a renamed binary such as "kestrix-test" still acts as the
    // multi-call binary.
    if (strncmp(name, "kestrix", 7) != 0)
        return;
    run_self(argv);
}

void kx_show_usage()
{
    char *texts = static_cast<char *>(malloc_or_warn(KX_HELP_TEXT_SIZE));
    if (texts) {
        bool whole = false;
        if (KX_HELP_STORE_PACKED) {
            bunzip_state *bd = nullptr;
            if (start_bunzip(&bd, -1, reinterpret_cast<const char *>(help_text_store),
                             KX_HELP_STORE_SIZE) == 0) {
                int got = read_bunzip(bd, texts, KX_HELP_TEXT_SIZE);
                // Only a full-length result counts, since the walk below relies on the terminator
                // of each text before the wanted one.
                whole = got == static_cast<int>(KX_HELP_TEXT_SIZE);
            }
            dealloc_bunzip(bd);
        } else {
            memcpy(texts, help_text_store, KX_HELP_TEXT_SIZE);
            whole = true;
        }
        int n = whole ? applet_lookup(applet_name) : -1;
        if (n >= 0) {
            const char *text = texts;
            // The texts lie end to end in applet order, so index 2 means skipping two strings.
            for (int i = 0; i < n; i++)
                text += strlen(text) + 1;
            fprintf(stderr, "%s multi-call binary\n", kx_banner);
            // A leading backspace marks an applet that has no help text.
            if (text[0] == '\b')
                fputs("\nNo help available.\n\n", stderr);
            else
                fprintf(stderr, "\nUsage: %s %s\n\n", applet_name, text);
        }
        free(texts);
    }
    // Reached also when memory, unpacking or the lookup failed: the usage is then left out, but
    // the process still ends.
    xfunc_die();
}
