#include "ColorSpeedButton.h"

ColorSpeedButton::ColorSpeedButton(const QString& text, const Palette& colors, QWidget* parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    const auto rule = [](const char* state, const StateColors& c) {
        return QStringLiteral("QPushButton%1 { background-color: %2; border: 1px solid %3; }\n")
            .arg(QLatin1StringView(state), c.face.name(), c.border.name());
    };
    setStyleSheet(QStringLiteral("QPushButton { color: black; }\n") + rule("", colors.normal) +
                  rule(":hover", colors.hover) + rule(":pressed", colors.pressed) +
                  rule(":disabled", colors.disabled));
}
