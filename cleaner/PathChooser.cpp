#include "cleaner/PathChooser.h"

#include <QDir>
#include <QFileDialog>

namespace {

PathAnswer& answerInPlace()
{
    static PathAnswer answer;
    return answer;
}

} // namespace

void setPathAnswer(PathAnswer answer)
{
    answerInPlace() = std::move(answer);
}

QStringList choosePaths(QWidget* parent, ChosenKind kind)
{
    if (answerInPlace())
        return answerInPlace()(kind);
    if (kind == ChosenKind::Folder) {
        const QString folder =
            QFileDialog::getExistingDirectory(parent, QStringLiteral("Añadir carpeta"), QDir::homePath());
        return folder.isEmpty() ? QStringList() : QStringList{folder};
    }
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Añadir archivo"), QDir::homePath());
}
