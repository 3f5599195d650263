#include "cleaner/ColorSpeedButton.h"

ColorSpeedButton::Palette ColorSpeedButton::standardPalette(const QColor& pressedBorder,
                                                            const QColor& disabledFace)
{
    return {
        {Qt::white, navy()},
        {QColor(0xE5, 0xF1, 0xFB), QColor(0x00, 0x78, 0xD7)},
        {Qt::white, pressedBorder},
        {disabledFace, QColor(0xBF, 0xBF, 0xBF)},
    };
}

ColorSpeedButton::ColorSpeedButton(const QString& text, const Palette& colors, QWidget* parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    setFocusPolicy(Qt::StrongFocus);
    // Return presses the focused button too, not only Space, though the button sits in no dialog.
    setAutoDefault(true);
    setCursor(Qt::PointingHandCursor);
    const auto rule = [](const char* state, const StateColors& c) {
        return QStringLiteral("QPushButton%1 { background-color: %2; border: 1px solid %3; }\n")
            .arg(QLatin1StringView(state), c.face.name(), c.border.name());
    };
    setStyleSheet(
        // Room between the text and the border, whatever the font's size.
        QStringLiteral("QPushButton { color: black; padding: 1px 6px; }\n") + rule("", colors.normal) +
        rule(":hover", colors.hover) + rule(":pressed", colors.pressed) + rule(":disabled", colors.disabled) +
        // Greyed, so a disabled button does not read as one that can be pressed.
        QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(DesignPalette::disabledText().name()) +
        QStringLiteral("QPushButton:focus { border: 2px solid %1; }\n").arg(colors.hover.border.name()));
}
