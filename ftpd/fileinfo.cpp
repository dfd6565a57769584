// One-file queries: SIZE (the full 64-bit size) and MDTM (modification time in UTC).
#include "fileinfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "commands.h"
#include "control.h"
#include "paths.h"

// Sizes beyond 2 GiB are common on USB disks; on 32-bit targets this needs
// the large-file interface (_FILE_OFFSET_BITS=64) for the whole daemon.
static_assert(sizeof(off_t) >= 8, "wharfd needs a 64-bit off_t");

namespace {

// stat of the mapped path; 0 or an errno value.
int stat_mapped(const char *argument, struct stat *st)
{
    char *mapped = wharfd_cwd_mappath(argument);
    if (!mapped)
        return ENOMEM;
    int error = stat(mapped, st) == 0 ? 0 : errno;
    free(mapped);
    return error;
}

} // namespace

void format_mdtm(char *buffer, size_t size, time_t t)
{
    struct tm utc;
    if (!gmtime_r(&t, &utc))
        memset(&utc, 0, sizeof utc);
    snprintf(buffer, size, "213 %04i%02i%02i%02i%02i%02i", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

void command_size(char *argument)
{
    struct stat st;
    if (int error = stat_mapped(argument, &st)) {
        control_printf(2, "550 Error: %s.", strerror(error));
        return;
    }
    control_printf(1, "213 %llu", static_cast<unsigned long long>(st.st_size));
}

void command_mdtm(char *argument)
{
    struct stat st;
    if (int error = stat_mapped(argument, &st)) {
        control_printf(2, "550 Error while determining the modification time: %s", strerror(error));
        return;
    }
    char reply[64];
    format_mdtm(reply, sizeof reply, st.st_mtime);
    control_printf(1, "%s", reply);
}
