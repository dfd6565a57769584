// sleep: pauses for a whole number of seconds.
#include <ctime>
#include <limits>

#include "lib/libkx.h"

int sleep_main(int argc, char **argv)
{
    if (argc != 2)
        kx_show_usage();
    unsigned long secs = xatoul(argv[1]);
    struct timespec ts;
    // A count beyond what time_t holds on this board sleeps as long as it can.
    constexpr time_t most = std::numeric_limits<time_t>::max();
    ts.tv_sec = secs > static_cast<unsigned long long>(most) ? most : static_cast<time_t>(secs);
    ts.tv_nsec = 0;
    if (nanosleep(&ts, nullptr) != 0)
        kx_perror_nomsg_and_die();
    return 0;
}
