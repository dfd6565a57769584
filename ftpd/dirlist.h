// Directory listings: the listing line, the hiding rules, STAT.
#ifndef WHARFD_DIRLIST_H
#define WHARFD_DIRLIST_H

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

// Build the hidden-group list from HIDE_GROUP (once, at start).
void hidegroups_init();
// Whether files of gid are hidden from listings.
bool hidegroups_contains(gid_t gid);
// Write a listing of pattern to stream: long lines (long_format 1) or names
// only (0), each ended by CR LF. A pattern with no match writes nothing.
void dirlist(const char *pattern, FILE *stream, int long_format);
// Write the listing line of path (not following a link), or its error line.
void wharfd_stat(const char *path, FILE *stream);
// The listing line of an entry examined as st, into buffer (the pure core of
// wharfd_stat); now is the current time. Returns the length written.
int format_listing_line(char *buffer, size_t size, const char *path, const struct stat &st,
                        const char *link_target, time_t now);

#endif
