// Fits a font to a box so that a word-wrapped text fills it.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>

// The largest point size (whole points) at which `text`, word-wrapped at the box's width, still
// fits inside `box`; at least 1.
int fittedPointSize(const QFont& font, const QString& text, const QSize& box);
