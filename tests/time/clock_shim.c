/* Stands in for the kernel's clock setting in tests: records the time asked for. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int clock_settime(clockid_t clk, const struct timespec *ts)
{
    const char *path = getenv("KX_CLOCK_RECORD");
    FILE *f = path ? fopen(path, "w") : NULL;
    if (!f) {
        errno = EPERM;
        return -1;
    }
    fprintf(f, "%d %lld\n", (int)clk, (long long)ts->tv_sec);
    fclose(f);
    return 0;
}
