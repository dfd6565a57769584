// Entry of kill and killall; the shell's kill built-in calls it in its own process.
#pragma once

// Returns the number of failures (1 for wrong arguments); only killall's
// usage error ends the process.
int kill_main(int argc, char **argv);
