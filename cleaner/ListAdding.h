// Paths added to the list from outside it, by the file dialog or by a drop from a file manager: each
// a local path on a line of its own at the end of the list, or none at all with a box saying why.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QPlainTextEdit;

namespace ListAdding {

struct Addition
{
    QStringList paths;
    QString refusal; // when not empty, nothing is added and this says why
};

// A drop names local files and folders only; any other address refuses the whole drop.
Addition fromUrls(const QList<QUrl>& urls);
// A path is one line of the list, so one that holds a line break refuses the whole addition.
Addition fromPaths(const QStringList& paths);

// Appends the paths to `list` as one step the user can undo, or shows the refusal in a box.
void addToList(QPlainTextEdit* list, const Addition& addition);

} // namespace ListAdding

// Takes drops of files and folders on a list that can be edited; other drops (text) go on to the box.
class ListDropTarget final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ListDropTarget)
public:
    explicit ListDropTarget(QPlainTextEdit* list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* m_list;
};
