// The table of signal names, indexed by this platform's signal numbers.
#include "lib/signames.h"

#include <array>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <strings.h>

#include "lib/libkx.h"

namespace {

// Translates between signal names and numbers through a table built at compile time, in which the
// index is the signal number and an empty slot means there is no name. make_slots fills it from
// the list of names; the lookups and the printer only read it and pass over empty slots. A number
// of 32 or more has no slot, so it is accepted and shown only in decimal.
constexpr int kSlots = 32;
constexpr int kSlotSize = 7;  // the longest name ("VTALRM") and its NUL

struct named_signal {
    const char *name;
    int number;
};

// The names this system knows; their numbers are the platform's.
constexpr named_signal kNamed[] = {
    {"EXIT", 0},         {"HUP", SIGHUP},       {"INT", SIGINT},     {"QUIT", SIGQUIT},
    {"ILL", SIGILL},     {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},   {"FPE", SIGFPE},
    {"KILL", SIGKILL},   {"BUS", SIGBUS},       {"SEGV", SIGSEGV},   {"SYS", SIGSYS},
    {"PIPE", SIGPIPE},   {"ALRM", SIGALRM},     {"TERM", SIGTERM},   {"USR1", SIGUSR1},
    {"USR2", SIGUSR2},   {"CHLD", SIGCHLD},     {"PWR", SIGPWR},     {"WINCH", SIGWINCH},
    {"URG", SIGURG},     {"POLL", SIGPOLL},     {"STOP", SIGSTOP},   {"TSTP", SIGTSTP},
    {"CONT", SIGCONT},   {"TTIN", SIGTTIN},     {"TTOU", SIGTTOU},   {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},   {"XCPU", SIGXCPU},     {"XFSZ", SIGXFSZ},
};

using slot_table = std::array<std::array<char, kSlotSize>, kSlots>;

constexpr slot_table make_slots()
{
    // Zero-filled first: gaps stay empty, and a name cut at six characters still ends in NUL.
    slot_table t{};
    for (const named_signal &s : kNamed) {
        // Must come before the indexing below, which has no bounds check of its own.
        if (s.number < 0 || s.number >= kSlots)
            continue;
        for (int i = 0; s.name[i] && i < kSlotSize - 1; i++)
            t[s.number][i] = s.name[i];
    }
    return t;
}

constexpr slot_table kSlotNames = make_slots();

static_assert(kSlotNames[SIGKILL][0] == 'K', "KILL must have a slot");

// A sign is not a digit, so "-1" goes on to the name search and fails there.
bool all_digits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; s++)
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

}  // namespace

int get_signum(const char *name)
{
    if (all_digits(name)) {
        long n = 0;
        for (const char *p = name; *p; p++) {
            n = n * 10 + (*p - '0');
            if (n > INT_MAX)
                return -1;
        }
        return static_cast<int>(n);
    }
    // The prefix goes once, in any case: "sigterm" becomes "term" and finds the slot of SIGTERM,
    // while a bare "SIG" becomes empty.
    if (strncasecmp(name, "SIG", 3) == 0)
        name += 3;
    // An empty name would otherwise match a slot without a name and send a
    // signal nobody asked for.
    if (!*name)
        return -1;
    for (int i = 0; i < kSlots; i++)
        if (kSlotNames[i][0] && strcasecmp(name, kSlotNames[i].data()) == 0)
            return i;
    return -1;
}

const char *get_signame(int signo)
{
    if (signo >= 0 && signo < kSlots && kSlotNames[signo][0])
        return kSlotNames[signo].data();
    return itoa(signo);
}

void print_signames()
{
    // Slot 0 holds EXIT, which get_signum accepts but which is no signal to list.
    for (int i = 1; i < kSlots; i++)
        if (kSlotNames[i][0])
            std::printf("%s\n", kSlotNames[i].data());
}
