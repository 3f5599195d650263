/*
 * Renders the SVG afresh at each paint, scaled to the widget's current size.
 */
#include "cleaner/IconPicture.h"

#include <QPainter>

IconPicture::IconPicture(Qt::AspectRatioMode mode, QWidget* parent)
    : QWidget(parent), m_renderer(QStringLiteral(":/assets/DeleteQuorlen.svg")), m_mode(mode)
{
    // A picture, not a control: clicks fall through to the window.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconPicture::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keeping the ratio, a 100x100 picture in a 300x200 widget becomes 200x200.
    const QSize picture = m_renderer.defaultSize().scaled(size(), m_mode);
    QRectF target(QPointF(0, 0), QSizeF(picture));
    // QRectF keeps the half pixel that QRect's integer centre would drop.
    target.moveCenter(QRectF(rect()).center());
    m_renderer.render(&painter, target);
}
