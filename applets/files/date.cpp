// date: shows the time in a chosen format, or sets the system clock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "lib/libkx.h"

// Picks one moment, sets the system clock to it when asked, and prints it as one line. The moment
// starts as the current time or a file's modification time; a date string then overwrites parts of
// its broken-down local form, and mktime turns the result back into seconds. The option bits
// follow the letter order of the string given to getopt32, so the two have to change together.
enum {
    OPT_RFC2822 = 1 << 0, // -R
    OPT_SET = 1 << 1,     // -s STRING
    OPT_UTC = 1 << 2,     // -u
    OPT_DATE = 1 << 3,    // -d STRING
    OPT_REFERENCE = 1 << 4, // -r FILE
    OPT_ISO = 1 << 5,     // -I[TIMESPEC]
    OPT_HINT = 1 << 6,    // -D FORMAT
};

// Reads `text` with `fmt` and accepts it only when every field was read and
// nothing is left over.
static bool scan_whole(const char *text, const char *fmt, int fields, int *a, int *b, int *c,
                       int *d = nullptr, int *e = nullptr, int *f = nullptr)
{
    // The added %n stores the number of characters read and is not counted in sscanf's result. It
    // is reached only if everything before it matched, else used stays -1. Reading "12:30x" with
    // "%d:%d" gives got 2 and used 5, and the x at index 5 rejects the text.
    char with_end[32];
    snprintf(with_end, sizeof with_end, "%s%%n", fmt);
    int used = -1;
    int got;
    switch (fields) {
    case 2: got = sscanf(text, with_end, a, b, &used); break;
    case 3: got = sscanf(text, with_end, a, b, c, &used); break;
    case 4: got = sscanf(text, with_end, a, b, c, d, &used); break;
    case 5: got = sscanf(text, with_end, a, b, c, d, e, &used); break;
    default: got = sscanf(text, with_end, a, b, c, d, e, f, &used); break;
    }
    return got == fields && used >= 0 && text[used] == '\0';
}

// Fills the time fields from STRING; the date fields of `tm` are the reference's.
static void parse_date_string(const char *text, const char *hint, struct tm *tm)
{
    // Parts of the time that the string leaves out count as zero: "12:30" means 12:30:00 on the
    // reference's date.
    tm->tm_hour = tm->tm_min = tm->tm_sec = 0;
    if (hint) {
        const char *end = strptime(text, hint, tm);
        if (!end || *end)
            kx_error_msg_and_die(kx_msg_invalid_date, text);
    } else if (!strchr(text, ':')) {
        // Digits are read in pairs as month, day, hour and minute, then an optional year:
        // 123123592024 gives tm_mon 11, tm_mday 31, 23:59 and tm_year 124. In 01021530.45 the dot
        // stops the year field, so n is 4 and the seconds are read after the dot.
        int mon, mday, hour, min, year;
        int n = sscanf(text, "%2d%2d%2d%2d%d", &mon, &mday, &hour, &min, &year);
        if (n < 4 || n > 5)
            kx_error_msg_and_die(kx_msg_invalid_date, text);
        tm->tm_mon = mon - 1;
        tm->tm_mday = mday;
        tm->tm_hour = hour;
        tm->tm_min = min;
        if (n == 5)
            tm->tm_year = year >= 1900 ? year - 1900 : year;
        const char *dot = strchr(text, '.');
        if (dot && sscanf(dot + 1, "%2d", &tm->tm_sec) != 1)
            kx_error_msg_and_die(kx_msg_invalid_date, text);
    } else {
        // A failed attempt may leave values in these locals, so tm is written only after a whole
        // match.
        int y, mo, d, h, mi, s;
        if (scan_whole(text, "%d:%d:%d", 3, &h, &mi, &s)) {
            tm->tm_hour = h, tm->tm_min = mi, tm->tm_sec = s;
        } else if (scan_whole(text, "%d:%d", 2, &h, &mi, nullptr)) {
            tm->tm_hour = h, tm->tm_min = mi;
        } else if (scan_whole(text, "%d.%d-%d:%d:%d", 5, &mo, &d, &h, &mi, &s)) {
            tm->tm_mon = mo - 1, tm->tm_mday = d, tm->tm_hour = h, tm->tm_min = mi, tm->tm_sec = s;
        } else if (scan_whole(text, "%d.%d-%d:%d", 4, &mo, &d, &h, &mi)) {
            tm->tm_mon = mo - 1, tm->tm_mday = d, tm->tm_hour = h, tm->tm_min = mi;
        } else if (scan_whole(text, "%d.%d.%d-%d:%d:%d", 6, &y, &mo, &d, &h, &mi, &s)) {
            tm->tm_year = y - 1900, tm->tm_mon = mo - 1, tm->tm_mday = d;
            tm->tm_hour = h, tm->tm_min = mi, tm->tm_sec = s;
        } else if (scan_whole(text, "%d.%d.%d-%d:%d", 5, &y, &mo, &d, &h, &mi)) {
            tm->tm_year = y - 1900, tm->tm_mon = mo - 1, tm->tm_mday = d;
            tm->tm_hour = h, tm->tm_min = mi;
        } else {
            kx_error_msg_and_die(kx_msg_invalid_date, text);
        }
    }
}

int date_main(int argc, char **argv)
{
    (void)argc;
    char *set_str = nullptr, *date_str = nullptr, *ref_file = nullptr, *iso_arg = nullptr;
    char *hint = nullptr;
    opt_complementary = "d--s:s--d:R--I:I--R";
    unsigned opt = getopt32(argv, "Rs:ud:r:I::D:", &set_str, &date_str, &ref_file, &iso_arg, &hint);
    argv += optind;

    int iso = -1; // -1 none, 0 date, 1 hours, 2 minutes, 3 seconds
    if (opt & OPT_ISO) {
        static const char specs[] = "date\0hours\0minutes\0seconds\0";
        iso = iso_arg ? index_in_strings(specs, iso_arg) : 0;
        if (iso < 0)
            kx_show_usage();
    }
    // Both localtime_r and mktime depend on the zone, so it is set before either runs. putenv
    // keeps the pointer it is given, which a string literal allows by living until exit.
    if (opt & OPT_UTC)
        putenv(const_cast<char *>("TZ=UTC0"));

    const char *format = nullptr;
    const char *text = (opt & OPT_SET) ? set_str : date_str;
    bool setting = (opt & OPT_SET) != 0;
    if (argv[0]) {
        if (argv[0][0] == '+') {
            format = argv[0] + 1;
        } else if (!text) {
            text = argv[0];
            setting = true;
        }
    }

    bool set_failed = false;
    time_t when;
    if (opt & OPT_REFERENCE) {
        struct stat st;
        xstat(ref_file, &st);
        when = st.st_mtime;
    } else {
        when = time(nullptr);
    }
    struct tm tm_time;
    localtime_r(&when, &tm_time);

    if (text) {
        parse_date_string(text, (opt & OPT_HINT) ? hint : nullptr, &tm_time);
        // The flag still describes the reference date. -1 makes mktime work out daylight saving
        // for the new date, else a January date entered in July could come out an hour off.
        tm_time.tm_isdst = -1;
        when = mktime(&tm_time);
        // This refuses mktime's -1 error value and, with it, moments before 1970.
        if (when < 0)
            kx_error_msg_and_die(kx_msg_invalid_date, text);
        if (setting) {
            struct timespec ts = {when, 0};
            // A clock that could not be set is reported, the time still
            // shown, and the status says it failed.
            if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
                kx_perror_msg("cannot set date");
                set_failed = true;
            }
        }
    }

    char fmtbuf[64];
    if (!format) {
        const char *zone = (opt & OPT_UTC) ? "%Z" : "%z";
        if (opt & OPT_RFC2822) {
            snprintf(fmtbuf, sizeof fmtbuf, "%%a, %%d %%b %%Y %%H:%%M:%%S %s", zone);
            format = fmtbuf;
        } else if (iso >= 0) {
            static const char *const tails[] = {"", "T%H", "T%H:%M", "T%H:%M:%S"};
            // The doubled percent signs leave single ones for strftime: iso 2 yields
            // %Y-%m-%dT%H:%M plus the zone, while a plain date carries no zone.
            snprintf(fmtbuf, sizeof fmtbuf, "%%Y-%%m-%%d%s%s", tails[iso], iso ? zone : "");
            format = fmtbuf;
        } else {
            format = "%a %b %e %H:%M:%S %Z %Y";
        }
    } else if (strncmp(format, "%f", 2) == 0) {
        format = "%Y.%m.%d-%H:%M:%S";
    }

    localtime_r(&when, &tm_time);
    // strftime returns 0 when the text does not fit, and an empty line is then printed.
    size_t len = format[0] ? strftime(kx_common_bufsiz1, KX_COMMON_BUFSIZE, format, &tm_time) : 0;
    kx_common_bufsiz1[len] = '\0';
    puts(kx_common_bufsiz1);
    if (fflush(stdout))
        kx_perror_msg_and_die("%s", kx_msg_write_error);
    return set_failed ? 1 : 0;
}
