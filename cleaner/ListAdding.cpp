#include "cleaner/ListAdding.h"

#include "common/Dialogs.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace ListAdding {

namespace {

bool holdsLineBreak(const QString& path)
{
    return path.contains(u'\n') || path.contains(u'\r') || path.contains(QChar(0x2028)) ||
           path.contains(QChar(0x2029));
}

} // namespace

Addition fromUrls(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return {
                {},
                QStringLiteral("Solo se pueden añadir Carpetas y Archivos de este equipo; no se ha añadido "
                               "nada:\r\n") +
                    url.toDisplayString()};
        paths.append(url.toLocalFile());
    }
    return fromPaths(paths);
}

Addition fromPaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (holdsLineBreak(path))
            return {{},
                    QStringLiteral("Una de las rutas contiene un salto de línea y no cabe en una línea de la "
                                   "lista; no se ha añadido nada.")};
    }
    return {paths, {}};
}

void addToList(QPlainTextEdit* list, const Addition& addition)
{
    if (!addition.refusal.isEmpty()) {
        QuestionDlg(QApplication::applicationName(), addition.refusal, DialogKind::Warning,
                    {{mrOK, QStringLiteral("Aceptar")}});
        return;
    }
    if (addition.paths.isEmpty())
        return;
    QTextCursor end(list->document());
    end.movePosition(QTextCursor::End);
    // A list that ends with a line break has its empty last line ready for the first path.
    const bool lineReady = end.block().text().isEmpty();
    end.insertText((lineReady ? QString() : QStringLiteral("\n")) + addition.paths.join(u'\n'));
    list->setTextCursor(end);
    list->ensureCursorVisible();
}

} // namespace ListAdding

ListDropTarget::ListDropTarget(QPlainTextEdit* list) : QObject(list), m_list(list)
{
    list->viewport()->installEventFilter(this);
}

bool ListDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    if (!drop->mimeData()->hasUrls())
        return QObject::eventFilter(watched, event);
    if (m_list->isReadOnly()) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // After the drop has been answered: a box held open inside it would keep the file manager
    // waiting for the drop's end.
    if (type == QEvent::Drop)
        QMetaObject::invokeMethod(
            m_list,
            [list = m_list, addition = ListAdding::fromUrls(drop->mimeData()->urls())] {
                ListAdding::addToList(list, addition);
            },
            Qt::QueuedConnection);
    return true;
}
