// A flat button with a face and border colour for each state. Tab reaches it, Space and Return press
// it, and a thicker blue border marks it while it has the keyboard.
#pragma once

#include "common/Palette.h"

#include <QColor>
#include <QPushButton>

class ColorSpeedButton : public QPushButton
{
    Q_OBJECT
public:
    struct StateColors
    {
        QColor face;
        QColor border;
    };
    struct Palette
    {
        StateColors normal;
        StateColors hover;
        StateColors pressed;
        StateColors disabled;
    };

    // The program's dark navy: text, lines and button borders.
    static QColor navy() { return DesignPalette::navy(); }

    // The program's buttons differ only in the border when pressed and the face when disabled.
    static Palette standardPalette(const QColor& pressedBorder, const QColor& disabledFace);
    // The main window's buttons, whose border turns blue when pressed; the windows a run opens
    // over it use them too.
    static Palette mainWindowPalette(const QColor& disabledFace = QColor(0xCC, 0xCC, 0xCC))
    {
        return standardPalette(QColor(0x00, 0x54, 0x99), disabledFace);
    }

    ColorSpeedButton(const QString& text, const Palette& colors, QWidget* parent = nullptr);
};
