// The program's icon drawn from its SVG at whatever size and pixel ratio the window has.
#pragma once

#include <QSvgRenderer>
#include <QWidget>

class IconPicture : public QWidget
{
    Q_OBJECT
public:
    // KeepAspectRatio centres the picture in its box; IgnoreAspectRatio fills the box.
    explicit IconPicture(Qt::AspectRatioMode mode, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer m_renderer;
    Qt::AspectRatioMode m_mode;
};
