// A flat button with a face and border colour for each state; it never takes the keyboard focus.
#pragma once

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

    ColorSpeedButton(const QString& text, const Palette& colors, QWidget* parent = nullptr);
};
