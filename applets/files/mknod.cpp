// mknod: creates device nodes and named pipes.
#include <sys/stat.h>

#include "lib/libkx.h"

// Creates one node from a name, a type letter and, for devices, a major and minor number; wrong
// operand counts end in the usage message.
int mknod_main(int argc, char **argv)
{
    mode_t mode = getopt_mk_fifo_nod(argv);
    argc -= optind;
    argv += optind;
    if (argc < 2)
        kx_show_usage();
    mode_t type;
    // Only the first character counts, and u means the same as c.
    switch (argv[1][0]) {
    case 'p':
        type = S_IFIFO;
        break;
    case 'c':
    case 'u':
        type = S_IFCHR;
        break;
    case 'b':
        type = S_IFBLK;
        break;
    default:
        kx_show_usage();
    }
    dev_t dev = 0;
    if (type == S_IFIFO) {
        if (argc != 2)
            kx_show_usage();
    } else {
        if (argc != 4)
            kx_show_usage();
        // The limits are the largest 12-bit and 20-bit values, the widths Linux gives these
        // numbers.
        unsigned major = static_cast<unsigned>(xatoul_range(argv[2], 0, 4095));
        unsigned minor = static_cast<unsigned>(xatoul_range(argv[3], 0, 1048575));
        dev = static_cast<dev_t>(kx_makedev(major, minor));
    }
    if (mknod(argv[0], mode | type, dev) < 0)
        kx_simple_perror_msg_and_die(argv[0]);
    return 0;
}
