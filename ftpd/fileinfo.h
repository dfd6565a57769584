// One-file queries: SIZE and MDTM.
#ifndef WHARFD_FILEINFO_H
#define WHARFD_FILEINFO_H

#include <cstddef>
#include <ctime>

// The MDTM reply text "213 YYYYMMDDhhmmss" of time t in UTC, into buffer.
void format_mdtm(char *buffer, size_t size, time_t t);

#endif
