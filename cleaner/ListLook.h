// How the path list shows which mode it is in, and how many paths it holds.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QWidget;

class QFrame;
class QPlainTextEdit;
class QTextDocument;

// Counts the lines of a list that name a path: those that are not blank once the blanks around
// them are gone, as a run takes them. Each change looks only at the lines it touched, so typing in
// a list of any length costs the same; a line that goes takes its share of the count with it.
class PathCounter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PathCounter)
public:
    explicit PathCounter(QTextDocument* list);
    int paths() const { return *m_paths; }

Q_SIGNALS:
    void changed();

private:
    void recount(int position, int added);

    QTextDocument* m_list;
    // Shared with the lines, which may outlive the counter when the document goes.
    std::shared_ptr<int> m_paths = std::make_shared<int>(0);
};

// "1 ruta", "60 rutas".
QString pathCountText(int paths);

// A frame around the list, drawn as its border: the list's look changes by palettes and margins
// alone, never by a style sheet, whose change would lay out every line of a long list again.
QFrame* framedList(QPlainTextEdit* list, QWidget* parent);

// View mode reads, scrolls, selects and copies, and is drawn as the design's view mode (navy on
// white); edit mode changes the frame and the background as well, so the two never look alike.
void showListMode(QPlainTextEdit* list, QFrame* frame, bool editing);
