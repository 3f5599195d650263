// Windows that fit the screen they open on: the design's size where the screen has room for it, less
// where it has not (a small screen, a large scale), and never placed partly off the screen.
#pragma once

#include <QSize>

class QWidget;

// `wanted`, made no larger than the contents of a window of `window`'s frame can be on its screen's
// available area.
QSize fittedToScreen(const QSize& wanted, const QWidget* window);

// Shrinks a top-level window that does not fit its screen's available area and centres it there,
// its frame included, keeping its title bar on the screen whatever the size.
void placeOnScreen(QWidget* window);
