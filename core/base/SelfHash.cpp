#include "core/base/SelfHash.h"

#include "core/base/AppError.h"
#include "core/base/Localization.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

QString CalcularSHA256(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};

    QFile file(path);
    // A running executable may be opened for reading by anyone at the same time, so read-only
    // access is all that is asked for.
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("No se puede abrir el archivo \"%1\": %2")
                           .arg(path, spanishSystemText(file.errorString())));

    QCryptographicHash hasher(QCryptographicHash::Sha256);
    constexpr qint64 pieceSize = 64 * 1024;
    QByteArray piece(pieceSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(piece.data(), pieceSize);
        if (count < 0)
            throw AppError(QStringLiteral("No se puede leer el archivo \"%1\": %2")
                               .arg(path, spanishSystemText(file.errorString())));
        if (count == 0)
            break;
        hasher.addData(QByteArrayView(piece.constData(), count));
    }
    return QString::fromLatin1(hasher.result().toHex().toUpper());
}
