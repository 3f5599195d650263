/*
 * Turns the results of the deletion engine into Spanish text for progress, failures, surveys and
 * summaries. Names from the file system or the list pass through shownName, whose mode decides
 * whether they appear raw, quoted for a shell or on a single row. Longer messages are assembled
 * from smaller ones: failureDetail joins failureMessage and failureReasons, while surveyMessage
 * joins leftText, countsText and throughLinkText. An empty string from a helper means there is
 * nothing to say, and the callers that can meet one drop that part or find other words. Nothing is
 * remembered between calls but the locale.
 */
#include "core/deletion/RunWording.h"

#include "core/base/Localization.h"
#include "core/base/TextUtils.h"

#include <QLocale>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const QLocale& spanish()
{
    // Built on first use and then shared. Naming the locale keeps numbers in Spanish form whatever
    // the user's own settings are.
    static const QLocale locale(QLocale::Spanish, QLocale::Spain);
    return locale;
}

QString lineBreakOf(RunWording::LineBreak lineBreak)
{
    return lineBreak == RunWording::LineBreak::Box ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QString plural(std::uint64_t count, const char16_t* one, const char16_t* many)
{
    // Only 1 takes the singular, so zero reads "0 archivos". Both words must end in a null, since
    // fromUtf16 gets no length.
    return RunWording::number(count) + u' ' + QString::fromUtf16(count == 1 ? one : many);
}

bool isControl(char16_t c)
{
    // The ranges are 0x00 to 0x1F, then DEL at 0x7F together with 0x80 to 0x9F.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString octal(unsigned char byte)
{
    // Three digits, padded with zeros, so that a digit that follows cannot be read as part of the
    // escape: 7 gives \007 and 0xC2 gives \302.
    return QStringLiteral("\\%1").arg(uint(byte), 3, 8, QLatin1Char('0'));
}

// Writes the inside of a shell's $'...' for one control character: the short escape where there is
// one, otherwise its UTF-8 bytes in octal. Escape, 0x1B, gives \033; U+0085 is the two bytes C2 85
// and gives \302\205.
QString escapedControl(char16_t c)
{
    switch (c) {
    case u'\a':
        return QStringLiteral("\\a");
    case u'\b':
        return QStringLiteral("\\b");
    case u'\t':
        return QStringLiteral("\\t");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\v':
        return QStringLiteral("\\v");
    case u'\f':
        return QStringLiteral("\\f");
    case u'\r':
        return QStringLiteral("\\r");
    default:
        break;
    }
    QString text;
    for (const char byte : QString(QChar(c)).toUtf8())
        text += octal(static_cast<unsigned char>(byte));
    return text;
}

QString quoted(QStringView name)
{
    // Only a control character, a position where escapedByteAt finds a byte, or a single quote
    // calls for quoting. Other names, those with blanks included, come back unchanged.
    bool needed = false;
    for (qsizetype i = 0; i < name.size() && !needed; ++i)
        needed = isControl(name[i].unicode()) || escapedByteAt(name, i) || name[i] == u'\'';
    if (!needed)
        return name.toString();
    // Plain runs in single quotes; between them \' for a quote and $'...' for the rest.
    QString text;
    QString run;
    // Closes the plain run gathered so far. An empty run adds nothing, so no stray pair of quotes
    // appears when two special characters meet or the name starts with one.
    const auto endRun = [&] {
        if (!run.isEmpty())
            text += u'\'' + run + u'\'';
        run.clear();
    };
    // "don't" becomes 'don'\''t', since a single quote cannot be escaped inside single quotes. A
    // tab between a and b gives 'a'$'\t''b'. The shell joins such adjacent pieces back into one
    // word.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c == u'\'') {
            endRun();
            text += QStringLiteral("\\'");
        } else if (const std::optional<unsigned char> byte = escapedByteAt(name, i)) {
            endRun();
            text += QStringLiteral("$'") + octal(*byte) + u'\'';
        } else if (isControl(c)) {
            endRun();
            text += QStringLiteral("$'") + escapedControl(c) + u'\'';
        } else {
            run += QChar(c);
        }
    }
    // The last run has no special character after it to close it.
    endRun();
    return text;
}

// Puts exactly one character in place of each one read, so the length does not change and no line
// break survives. A tab, 0x09, becomes U+2409. The controls from 0x80 to 0x9F have no picture of
// their own and become the replacement character, as do escaped bytes.
QString oneRow(QStringView name)
{
    QString text;
    text.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (escapedByteAt(name, i) || (c >= 0x80 && c <= 0x9F))
            text += QChar(QChar::ReplacementCharacter);
        else if (c < 0x20)
            text += QChar(char16_t(0x2400 + c)); // the Control Pictures block
        else if (c == 0x7F)
            text += QChar(char16_t(0x2421));
        else
            text += QChar(c);
    }
    return text;
}

QString nameOf(const std::string& bytes, RunWording::Names names)
{
    return RunWording::shownName(textFromBytes(QByteArrayView(bytes.data(), qsizetype(bytes.size()))), names);
}

// A few relative names are enough to find the rest; a tree may hold thousands.
QString someOf(const std::vector<std::string>& relatives, RunWording::Names names)
{
    // Five names give the first three followed by " y 2 más"; three names give no such ending.
    // Callers check for an empty list first, because it would leave their sentence without an
    // object.
    constexpr std::size_t shown = 3;
    QStringList texts;
    for (std::size_t i = 0; i < relatives.size() && i < shown; ++i)
        texts.append(nameOf(relatives[i], names));
    QString text = texts.join(QStringLiteral(", "));
    if (relatives.size() > shown)
        text += QStringLiteral(" y %1 más").arg(RunWording::number(relatives.size() - shown));
    return text;
}

QString userName(uid_t user)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    // The entry points into the buffer, so the name is copied into a QString before the buffer
    // goes. An account that cannot be found is shown by its number.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(user);
}

// What a protected folder is, as the reason names it.
QString protectedWhat(const protection::Protected& folder, RunWording::Names names)
{
    const QString path = nameOf(folder.path, names);
    // Each phrase starts with a verb so that refusalReason can set it between "Motivo: " and ";
    // nunca se borra.". A new Kind needs its own case, or its reason would come out empty.
    switch (folder.kind) {
    case protection::Kind::Root:
        return QStringLiteral("es la raíz del sistema de archivos");
    case protection::Kind::System:
        return QStringLiteral("es una carpeta protegida del sistema (%1)").arg(path);
    case protection::Kind::Home:
        // Both values go in with a single arg call. With two chained calls, a "%2" inside the
        // account's name would be taken for a place to fill.
        return QStringLiteral("es la carpeta personal de %1 (%2)").arg(nameOf(folder.source, names), path);
    case protection::Kind::OwnHome:
        return QStringLiteral("es su carpeta personal (%1)").arg(path);
    case protection::Kind::ListFolder:
        return QStringLiteral("contiene la lista en uso (%1)").arg(path);
    case protection::Kind::ProgramFolder:
        return QStringLiteral("contiene el programa (%1)").arg(path);
    case protection::Kind::LockFolder:
        return QStringLiteral("guarda el bloqueo de esta ejecución (%1)").arg(path);
    case protection::Kind::Named:
        return QStringLiteral("figura entre las rutas protegidas de %1 (%2)")
            .arg(nameOf(folder.source, names), path);
    }
    return {};
}

} // namespace

// The root gives "Motivo: es la raíz del sistema de archivos; nunca se borra.". Every reason but
// ForeignLink gets that ending.
QString RunWording::refusalReason(const ListedRefusal& refusal, Names names)
{
    QString why;
    switch (refusal.reason) {
    case ListedRefusal::Reason::EndsInDot:
        why = QStringLiteral("acaba en «.» o «..»");
        break;
    case ListedRefusal::Reason::Root:
        // The phrase for the root does not use the path; the value is made up here only to share
        // the wording.
        why = protectedWhat({protection::Kind::Root, "/", {}}, names);
        break;
    case ListedRefusal::Reason::MountRoot:
        why = QStringLiteral("es un punto de montaje");
        break;
    case ListedRefusal::Reason::Protected:
        why = protectedWhat(refusal.protectedAs, names);
        break;
    case ListedRefusal::Reason::ForeignLink:
        // Returns at once, because what is refused is the way through another user's link and not
        // the entry itself, so "nunca se borra" would be untrue.
        return QStringLiteral("Motivo: el camino pasa por un enlace de %1, que no se sigue: %2.")
            .arg(userName(refusal.linkOwner), nameOf(refusal.link, names));
    }
    return QStringLiteral("Motivo: ") + why + QStringLiteral("; nunca se borra.");
}

QString RunWording::throughLinkText(const DeletionEngine::Survey& line, Names names)
{
    // An empty realPlace means no link to mention. The text starts in lower case because
    // surveyMessage sets it inside a sentence; failureReasons raises the first letter for a line
    // of its own.
    if (line.realPlace.empty())
        return {};
    return QStringLiteral("a través de un enlace: ") + nameOf(line.realPlace, names);
}

QString RunWording::shownName(QStringView name, Names names)
{
    switch (names) {
    case Names::AsTyped:
        break;
    case Names::Quoted:
        return quoted(name);
    case Names::OneRow:
        return oneRow(name);
    }
    return name.toString();
}

QString RunWording::number(std::uint64_t count)
{
    return spanish().toString(qulonglong(count));
}

QString RunWording::spaceText(std::uint64_t bytes)
{
    // Qt counts here in units of 1024 with two decimals, so 1536 bytes, one and a half times 1024,
    // read "1,50 KiB".
    return spanish().formattedDataSize(qint64(bytes));
}

QString RunWording::progressCount(Activity activity, std::uint64_t count)
{
    // Counts files and folders, unlike progressLabel, whose "Elementos" are lines of the list. A
    // total from one must not be set beside the label of the other.
    return (activity == Activity::Deleting ? QStringLiteral("Archivos y carpetas borrados: ")
                                           : QStringLiteral("Archivos y carpetas examinados: ")) +
           number(count);
}

QString RunWording::readingCount(std::uint64_t count)
{
    return QStringLiteral("Archivos y carpetas leídos antes de borrar: ") + number(count);
}

QString RunWording::ofTotal(std::uint64_t done, std::uint64_t total)
{
    return number(done) + QStringLiteral(" de ") + number(total);
}

QString RunWording::progressLabel(Activity activity)
{
    return activity == Activity::Deleting ? QStringLiteral("Elementos eliminados")
                                          : QStringLiteral("Elementos que se borrarían");
}

QString RunWording::failureWords(DeletionEngine::Failure failure)
{
    switch (failure) {
    case DeletionEngine::Failure::File:
        return QStringLiteral("No se pudo borrar el archivo");
    case DeletionEngine::Failure::Folder:
        return QStringLiteral("No se pudo borrar la carpeta");
    case DeletionEngine::Failure::InvalidPath:
        return QStringLiteral("Ruta no válida o no existente");
    }
    return {};
}

QString RunWording::failureMessage(DeletionEngine::Failure failure, const QString& line, Names names)
{
    // Trimming comes before quoting: once a name is quoted, its ends are quote marks and no longer
    // the characters of the line.
    return failureWords(failure) + QStringLiteral(": ") + shownName(trimControl(line), names);
}

// Gives words only for the errors listed here and an empty string for the rest, zero included. The
// callers differ on that: failureReasons turns to the system's own text, while leftText leaves the
// reason out.
QString RunWording::reasonWords(int error)
{
    switch (error) {
    case EACCES:
        return QStringLiteral("permiso denegado");
    case EPERM:
        // unlink() and rmdir() say EPERM for an immutable or append-only entry and, in a sticky
        // folder such as /tmp, for another user's entry.
        return QStringLiteral(
            "operación no permitida: inmutable o de solo añadir, o de otro usuario en una carpeta "
            "con bit adhesivo");
    case EBUSY:
        return QStringLiteral("en uso como punto de montaje");
    case EROFS:
        return QStringLiteral("sistema de archivos de solo lectura");
    // POSIX lets rmdir report a folder that is not empty with either of these two.
    case ENOTEMPTY:
    case EEXIST:
        // The walk emptied it first: what is in it now came while the run went on.
        return QStringLiteral("no está vacía: se creó algo en ella durante el borrado");
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return QStringLiteral("sin descriptores o memoria libres");
    case ESTALE:
        return QStringLiteral("el árbol cambió durante el recorrido");
    default:
        return {};
    }
}

// Gives one sentence per element, the cause first and then where the walk stopped or what it could
// not enter or read. failureDetail puts each on its own line, so an element must not depend on the
// one before it.
QStringList RunWording::failureReasons(const DeletionEngine::Survey& line, Names names)
{
    QStringList reasons;
    const auto reason = [&line]() -> QString {
        QString words = reasonWords(line.error);
        // strerror answers in the language of the process and in its local encoding, so the text
        // is decoded and then handed to spanishSystemText.
        if (words.isEmpty())
            words = spanishSystemText(QString::fromLocal8Bit(std::strerror(line.error)));
        return QStringLiteral("Motivo: ") + words + u'.';
    };
    // An invalid path returns early with its cause alone. A refusal outranks an error, and an
    // error outranks the plain answer that the path does not exist.
    if (line.failure == DeletionEngine::Failure::InvalidPath) {
        // With an error, the way to it could not be followed: the system said why.
        if (line.refusal)
            reasons.append(
                {QStringLiteral("No se pudo llegar a ella."), refusalReason(*line.refusal, names)});
        else if (line.error != 0)
            reasons.append({QStringLiteral("No se pudo llegar a ella."), reason()});
        else
            reasons.append(line.missing ? QStringLiteral("No existe.")
                                        : QStringLiteral("No se puede llegar a ella, o acaba en «/» y no es "
                                                         "una carpeta."));
        return reasons;
    }
    // When both are set only the refusal is told, so a single "Motivo" appears.
    if (line.refusal)
        reasons.append(refusalReason(*line.refusal, names));
    else if (line.error != 0)
        reasons.append(reason());
    if (QString throughLink = throughLinkText(line, names); !throughLink.isEmpty()) {
        // Indexing the first character relies on the check for an empty text just above.
        throughLink[0] = throughLink[0].toUpper();
        reasons.append(throughLink);
    }
    // "." stands for the listed folder itself, which the failure message has already named.
    if (!line.stays.empty() && line.stays != ".")
        reasons.append(QStringLiteral("Se detuvo en: ") + nameOf(line.stays, names));
    if (!line.mounts.empty())
        reasons.append(QStringLiteral("Sin entrar en el sistema de archivos montado en ") +
                       someOf(line.mounts, names));
    if (!line.unreadable.empty())
        reasons.append(QStringLiteral("No se pudo leer ") + someOf(line.unreadable, names));
    return reasons;
}

QString RunWording::failureDetail(const DeletionEngine::Survey& line, const QString& path, Names names)
{
    if (!line.failure)
        return {};
    QString text = failureMessage(*line.failure, path, names);
    // Each reason starts a new line indented by four spaces. The break is a plain line feed here,
    // whereas summaryMessage lets its caller choose.
    for (const QString& reason : failureReasons(line, names))
        text += QStringLiteral("\n    ") + reason;
    return text;
}

QString RunWording::summaryMessage(const DeletionEngine::Summary& summary, LineBreak lineBreak)
{
    // Breaks go between the lines and not after the last, so the caller adds a final one if it
    // needs it. These counts use QString::number and so carry no digit grouping, unlike those that
    // go through number.
    const QString newLine = lineBreakOf(lineBreak);
    QString text =
        (summary.stopped ? QStringLiteral("Proceso detenido:") : QStringLiteral("Proceso terminado:")) +
        newLine + QStringLiteral("Elementos eliminados: ") + QString::number(summary.deleted) + newLine +
        QStringLiteral("Errores: ") + QString::number(summary.errors);
    // "Elementos" are listed lines; what a stop cut short is counted in files and folders instead.
    if (summary.stopped)
        text += newLine + QStringLiteral("Archivos y carpetas borrados de la ruta detenida: ") +
                QString::number(summary.removedOfStoppedLine);
    return text;
}

QString RunWording::summaryRemovedText(const DeletionEngine::Summary& summary)
{
    // summary.removed counts files and folders, so it borrows the progress wording;
    // summary.deleted counts listed lines and has its place in summaryMessage.
    return progressCount(Activity::Deleting, summary.removed);
}

QString RunWording::kindText(const DeletionEngine::Survey& survey)
{
    switch (survey.kind) {
    case DeletionEngine::Survey::Kind::File:
        return QStringLiteral("archivo");
    case DeletionEngine::Survey::Kind::Folder:
        return QStringLiteral("carpeta");
    case DeletionEngine::Survey::Kind::Link:
        return QStringLiteral("enlace");
    }
    return {};
}

QString RunWording::countsText(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes)
{
    // One file, no folders and 1536 bytes read "1 archivo, 0 carpetas; espacio liberado: 1,50
    // KiB".
    return plural(files, u"archivo", u"archivos") + QStringLiteral(", ") +
           plural(folders, u"carpeta", u"carpetas") + QStringLiteral("; espacio liberado: ") +
           spaceText(bytes);
}

// Lists what would remain, joined by "; ", or gives an empty string when nothing would. An entry
// "a/b" that stays because of EACCES reads "a/b (permiso denegado)".
QString RunWording::leftText(const DeletionEngine::Survey& survey, Names names)
{
    QStringList left;
    if (!survey.stays.empty()) {
        QString stays =
            survey.stays == "." ? QStringLiteral("la carpeta listada") : nameOf(survey.stays, names);
        // The error belongs to the entry that stays, so it is not repeated for mounts or
        // unreadable folders.
        if (const QString reason = reasonWords(survey.error); !reason.isEmpty())
            stays += QStringLiteral(" (") + reason + u')';
        left.append(stays);
    }
    if (!survey.mounts.empty())
        left.append(QStringLiteral("sistema de archivos montado en ") + someOf(survey.mounts, names));
    if (!survey.unreadable.empty())
        left.append(QStringLiteral("no se pudo leer ") + someOf(survey.unreadable, names));
    return left.join(QStringLiteral("; "));
}

// Has two shapes. A failing line starts with the failure, then puts in brackets what would go
// before it and what would remain, and ends with the refusal if there is one. A line that would
// succeed starts with its name, kind and counts. Both stay on one row, which Names::Quoted makes
// possible by spelling out control characters.
QString RunWording::surveyMessage(const DeletionEngine::Survey& survey, const QString& line)
{
    const QString left = leftText(survey, Names::Quoted);
    if (survey.failure) {
        QStringList parts;
        // With no files and no folders the whole phrase is left out, so a failure at the very
        // start does not promise deletions.
        if (survey.files + survey.folders > 0)
            parts.append(QStringLiteral("antes se borrarían ") +
                         countsText(survey.files, survey.folders, survey.bytes));
        if (!left.isEmpty())
            parts.append(QStringLiteral("quedaría: ") + left);
        if (const QString throughLink = throughLinkText(survey, Names::Quoted); !throughLink.isEmpty())
            parts.append(throughLink);
        QString failure = failureMessage(*survey.failure, line, Names::Quoted);
        // The brackets appear only when there is something to put in them.
        if (!parts.isEmpty())
            failure += QStringLiteral(" (") + parts.join(QStringLiteral("; ")) + u')';
        // A refusal says why, as the run's failure would.
        if (survey.refusal)
            failure += QStringLiteral(" — ") + refusalReason(*survey.refusal, Names::Quoted);
        return failure;
    }
    // A folder "/tmp/a" with two files, one folder and 1536 bytes reads "/tmp/a: carpeta, 2
    // archivos, 1 carpeta; espacio liberado: 1,50 KiB".
    QString text = shownName(trimControl(line), Names::Quoted) + QStringLiteral(": ") + kindText(survey) +
                   QStringLiteral(", ") + countsText(survey.files, survey.folders, survey.bytes);
    // What would remain is told even without a failure, so a survey that counts as good can still
    // name something left behind.
    if (!left.isEmpty())
        text += QStringLiteral("; quedaría: ") + left;
    if (const QString throughLink = throughLinkText(survey, Names::Quoted); !throughLink.isEmpty())
        text += QStringLiteral("; ") + throughLink;
    return text;
}

QString RunWording::surveyLinesText(const DeletionEngine::SurveyTotals& totals)
{
    // Three lines, one of them failing, read "3 rutas, 1 con error". The failing ones are part of
    // the three, not added to them.
    QString text = plural(std::uint64_t(totals.lines), u"ruta", u"rutas") + QStringLiteral(", ") +
                   number(std::uint64_t(totals.failing)) + QStringLiteral(" con error");
    if (totals.stopped)
        text += QStringLiteral(", detenida antes del final");
    return text;
}

QString RunWording::surveyTotalsMessage(const DeletionEngine::SurveyTotals& totals)
{
    // The counts follow "se borrarían", because a survey tells what a run would delete and removes
    // nothing.
    return QStringLiteral("Total: ") + surveyLinesText(totals) + QStringLiteral("; se borrarían ") +
           countsText(totals.files, totals.folders, totals.bytes);
}
