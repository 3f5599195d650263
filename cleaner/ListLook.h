// How the path list shows which mode it is in, and how many paths it holds.
#pragma once

#include <QString>

class QWidget;

class QFrame;
class QPlainTextEdit;
class QTextDocument;

// The lines that name a path: those that are not blank once the blanks around them are gone, as a
// run takes them.
int pathCount(const QTextDocument& list);
// "1 ruta", "60 rutas".
QString pathCountText(int paths);

// A frame around the list, drawn as its border: the list's look changes by palettes and margins
// alone, never by a style sheet, whose change would lay out every line of a long list again.
QFrame* framedList(QPlainTextEdit* list, QWidget* parent);

// View mode reads, scrolls, selects and copies, and is drawn as the design's view mode (navy on
// white); edit mode changes the frame and the background as well, so the two never look alike.
void showListMode(QPlainTextEdit* list, QFrame* frame, bool editing);
