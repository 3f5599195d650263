#include "cleaner/ScreenFit.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// Until a window manager has framed the window its frame is unknown; this much room is left for a
// title bar and borders meanwhile.
constexpr QSize frameAllowance(16, 40);

QSize frameOf(const QWidget* window)
{
    const QSize frame = window->frameGeometry().size() - window->size();
    return window->isVisible() && !frame.isEmpty() ? frame : frameAllowance;
}

QRect availableArea(const QWidget* window)
{
    const QScreen* screen = window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

QSize fittedToScreen(const QSize& wanted, const QWidget* window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return wanted;
    return wanted.boundedTo(area.size() - frameOf(window));
}

void placeOnScreen(QWidget* window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QSize room = area.size() - frameOf(window);
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    const QSize outer = window->size() + frameOf(window);
    QPoint topLeft = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
    topLeft.setX(std::max(topLeft.x(), area.left()));
    topLeft.setY(std::max(topLeft.y(), area.top()));
    window->move(topLeft);
}
