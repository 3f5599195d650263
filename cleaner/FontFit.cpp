/*
 * Binary search over point sizes 1 to 200, measuring the wrapped text at each trial size.
 */
#include "cleaner/FontFit.h"

#include <QFontMetrics>
#include <QRect>

int fittedPointSize(const QFont& font, const QString& text, const QSize& box)
{
    const auto fits = [&](int points) {
        QFont trial(font);
        trial.setPointSize(points);
        const QRect needed = QFontMetrics(trial).boundingRect(QRect(QPoint(0, 0), QSize(box.width(), 100000)),
                                                              Qt::TextWordWrap, text);
        return needed.width() <= box.width() && needed.height() <= box.height();
    };
    int low = 1;
    int high = 200;
    while (low < high) {
        // Rounds up so that low 4, high 5 tries 5; trying 4 again could loop forever.
        const int mid = (low + high + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    // Size 1 comes back unmeasured when nothing larger fits.
    return low;
}
