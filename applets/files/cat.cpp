// cat: copies files (or standard input) to standard output.
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/libkx.h"

int cat_main(int argc, char **argv)
{
    getopt32(argv, "u");  // -u: output is never buffered here anyway
    argv += optind;
    static char dash[] = "-";
    static char *only_stdin[] = {dash, nullptr};
    if (!*argv)
        argv = only_stdin;
    int status = 0;
    for (; *argv; argv++) {
        int fd = strcmp(*argv, "-") == 0 ? STDIN_FILENO : open_or_warn(*argv, O_RDONLY);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (kx_copy_file_data(fd, STDOUT_FILENO) < 0)
            status = 1;
        if (fd != STDIN_FILENO)
            close(fd);
    }
    return status;
}
