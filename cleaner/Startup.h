// The cleaner's run from the first window to the end of the event loop.
#pragma once

// Unless another instance runs, creates the main, About and splash windows in that order, shows the
// splash until it is on screen and then the main window, and returns the event loop's exit code. A
// second instance tells the running one and shows nothing. The application object and its title
// must exist already.
int runCleaner();
