/*
 * Builds one palette and hands it to a window, the menus found beneath it and the tooltips. Every
 * colour group is filled in the same loop, so an inactive or disabled widget also gets its text
 * and background from here.
 */
#include "common/Palette.h"

#include <QMenu>
#include <QToolTip>
#include <QWidget>

namespace DesignPalette {

QPalette palette()
{
    const QColor white(Qt::white);
    // Qt derives a full set of colours from these two, so a role the loop doesn't set still has a
    // value based on navy and white.
    QPalette colors(navy(), white);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // Disabled text turns grey, while backgrounds other than the button face stay white.
        const QColor text = disabled ? disabledText() : navy();
        colors.setColor(group, QPalette::Window, white);
        colors.setColor(group, QPalette::WindowText, text);
        colors.setColor(group, QPalette::Base, white);
        colors.setColor(group, QPalette::AlternateBase, QColor(0xF3, 0xF6, 0xF9));
        colors.setColor(group, QPalette::Text, text);
        colors.setColor(group, QPalette::PlaceholderText, disabledText());
        colors.setColor(group, QPalette::Button, disabled ? QColor(0xCC, 0xCC, 0xCC) : white);
        colors.setColor(group, QPalette::ButtonText, disabled ? disabledText() : QColor(Qt::black));
        colors.setColor(group, QPalette::BrightText, white);
        colors.setColor(group, QPalette::Light, white);
        colors.setColor(group, QPalette::Midlight, QColor(0xE5, 0xE5, 0xE5));
        colors.setColor(group, QPalette::Mid, QColor(0xBF, 0xBF, 0xBF));
        colors.setColor(group, QPalette::Dark, QColor(0x76, 0x76, 0x76));
        colors.setColor(group, QPalette::Shadow, navy());
        colors.setColor(group, QPalette::Highlight, highlight());
        colors.setColor(group, QPalette::HighlightedText, white);
        colors.setColor(group, QPalette::Link, highlight());
        colors.setColor(group, QPalette::LinkVisited, highlight());
        colors.setColor(group, QPalette::ToolTipBase, white);
        colors.setColor(group, QPalette::ToolTipText, navy());
    }
    return colors;
}

void apply(QWidget* window)
{
    const QPalette colors = palette();
    window->setPalette(colors);
    window->setAutoFillBackground(true);
    // Reaches nested menus too, but only those that exist now: a menu created later needs another
    // call.
    for (QMenu* menu : window->findChildren<QMenu*>())
        menu->setPalette(colors);
    // Applies to the tooltips of the whole application, not just this window's.
    QToolTip::setPalette(colors);
}

} // namespace DesignPalette
