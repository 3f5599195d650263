// The programs' own colours as one palette: every window sets its text and its background together
// from it, so a desktop's colour scheme, light or dark, never leaves its own text colour on the
// programs' white.
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace DesignPalette {

// The dark navy of text, lines and button borders.
inline QColor navy()
{
    return {0x04, 0x15, 0x27};
}
// Text that cannot be acted on, readable on a disabled button's grey face as on white.
inline QColor disabledText()
{
    return {0x4D, 0x4D, 0x4D};
}
// Selections and links: the buttons' pressed border, dark enough for white text on it and for
// itself on white.
inline QColor highlight()
{
    return {0x00, 0x54, 0x99};
}

QPalette palette();

// Gives `window`, its menus and the tooltips the palette; menus and other popups are windows of
// their own, which take nothing from the window they belong to.
void apply(QWidget* window);

} // namespace DesignPalette
