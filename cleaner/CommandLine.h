// DeleteQuorlen with arguments: the saved list run or previewed without a window, for scripts and timers.
#pragma once

// Parses the arguments, runs what they ask for and returns the exit status: 0 when nothing failed,
// 1 when a line failed, 2 when the list file cannot be read or the arguments are wrong, 3 when another
// run held the list too long, 4 when output was lost, 128 + n when signal n stopped the run (--help
// lists them). Makes its own QCoreApplication, so no display is needed.
int runCommandLine(int argc, char* argv[]);
