// Signal names and numbers, shared by kill/killall and the shell's trap and kill.
#pragma once

// The number of a signal given as a decimal number (taken as it is) or as a
// name with or without "SIG" in any case ("EXIT" is 0); -1 when unknown.
int get_signum(const char *name);

// The name of signal `signo` without "SIG", or the number in decimal (in the
// shared static buffer of itoa) when it has no name.
const char *get_signame(int signo);

// Prints the names of signals 1 to 31, one per line, without numbers.
void print_signames();
