// The cleaner's run from the first window to the end of the event loop.
#pragma once

// Creates the main, About and splash windows in that order, shows the main window unless another
// instance runs, and returns the event loop's exit code. The application object and its title must
// exist already.
int runCleaner();
