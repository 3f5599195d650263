#include "core/listfile/IniFile.h"

#include "core/base/AppError.h"
#include "core/base/FileDescriptor.h"
#include "core/base/Localization.h"
#include "core/base/TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A code that case-folds as in ASCII: only then can two names be compared, or hashed, code by code.
bool isAscii(QChar c)
{
    return c.unicode() < 0x80;
}

char16_t asciiFolded(QChar c)
{
    const char16_t code = c.unicode();
    return code >= u'A' && code <= u'Z' ? char16_t(code + (u'a' - u'A')) : code;
}

QString systemText(int error)
{
    return spanishSystemText(QString::fromLocal8Bit(std::strerror(error)));
}

AppError unreadable(const QString& fileName, const QString& why)
{
    return AppError(QStringLiteral("No se pudo leer el archivo \"%1\": %2").arg(fileName, why));
}

AppError notRegular(const QString& fileName)
{
    return unreadable(fileName, QStringLiteral("no es un archivo normal."));
}

bool isComment(QByteArrayView line)
{
    return line.startsWith(';') || line.startsWith('#');
}

} // namespace

// Names of sections and keys are compared without regard to letter case, as toCaseFolded() sees it.
// Beyond ASCII, a character can fold to an ASCII one (the Kelvin sign to k), so the first code that
// is not ASCII sends both names to toCaseFolded(); up to there both fold code by code.
bool operator==(const IniFile::CaselessName& a, const IniFile::CaselessName& b)
{
    if (a.foldedHash != b.foldedHash)
        return false;
    const qsizetype common = std::min(a.text.size(), b.text.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QChar x = a.text[i];
        const QChar y = b.text[i];
        if (!isAscii(x) || !isAscii(y))
            return a.text.toCaseFolded() == b.text.toCaseFolded();
        if (asciiFolded(x) != asciiFolded(y))
            return false;
    }
    if (a.text.size() == b.text.size())
        return true;
    const QString& longer = a.text.size() > b.text.size() ? a.text : b.text;
    if (std::all_of(longer.begin() + common, longer.end(), [](QChar c) { return isAscii(c); }))
        return false;
    return a.text.toCaseFolded() == b.text.toCaseFolded();
}

namespace {

// FNV-1a over the codes as ASCII folds them, then mixed so that the low bits a hash table takes differ
// too. Text folded by toCaseFolded() holds no capital ASCII letter, so it hashes as it stands.
size_t foldedHashOf(QStringView codes)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const QChar c : codes)
        hash = (hash ^ asciiFolded(c)) * 0x100000001b3u;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    return size_t(hash);
}

} // namespace

IniFile::CaselessName::CaselessName(QString name)
    : text(std::move(name)),
      foldedHash(std::all_of(text.begin(), text.end(), [](QChar c) { return isAscii(c); })
                     ? foldedHashOf(text)
                     : foldedHashOf(text.toCaseFolded()))
{
}

namespace {

// Where a name occurs twice, the first counts.
void keepFirst(QHash<IniFile::CaselessName, qsizetype>& index, const QString& name, qsizetype position)
{
    const IniFile::CaselessName key(name);
    if (!index.contains(key))
        index.insert(key, position);
}

} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName))
{
    if (m_fileName.isEmpty())
        return;
    if (const std::optional<QByteArray> content = readFile(m_fileName))
        parse(*content);
}

std::optional<QByteArray> IniFile::readFile(const QString& fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    // Looked at before it is opened: opening a FIFO blocks, and opening a device can do anything.
    struct stat status
    {
    };
    if (::stat(name.constData(), &status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw unreadable(fileName, systemText(errno));
    }
    if (!S_ISREG(status.st_mode))
        throw notRegular(fileName);
    const FileDescriptor file(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd() < 0)
        throw unreadable(fileName, systemText(errno));
    // It may have been swapped since it was looked at.
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        throw notRegular(fileName);
    return readAll(file.fd(), QStringLiteral("No se pudo leer el archivo \"%1\"").arg(fileName));
}

QByteArray IniFile::readAll(int fd, const QString& what)
{
    // The buffer grows by a chunk before each read and is cut back to what arrived. A file of
    // 100000 bytes can go from 65536 to 100000, and only the next read, which returns 0, ends the
    // loop: a short read is not the end.
    QByteArray content;
    constexpr qsizetype chunk = 64 * 1024;
    for (;;) {
        const qsizetype before = content.size();
        content.resize(before + chunk);
        const ssize_t got = ::read(fd, content.data() + before, std::size_t(chunk));
        if (got < 0 && errno == EINTR) {
            content.resize(before);
            continue;
        }
        if (got < 0) {
            // Saved first, since building the message may change errno.
            const int error = errno;
            throw AppError(what + QStringLiteral(": ") + systemText(error));
        }
        content.resize(before + got);
        // Tested after every read instead of once from the file's size, so a file that grows
        // meanwhile is stopped too, with at most one chunk over the limit in memory. Exactly 16
        // MiB still passes.
        if (content.size() > maximumSize)
            throw AppError(what + QStringLiteral(": ocupa más de %1 MiB, más de lo que ocupa una lista.")
                                      .arg(maximumSize / (1024 * 1024)));
        if (got == 0)
            return content;
    }
}

IniFile::Lines::Lines(QByteArrayView content) : m_rest(content)
{
    // Only the file's first bytes can be a byte-order mark: U+FEFF starting a line is text.
    if (m_rest.startsWith("\xEF\xBB\xBF"))
        m_rest = m_rest.sliced(3);
}

std::optional<QByteArrayView> IniFile::Lines::next()
{
    if (m_rest.isEmpty())
        return std::nullopt;
    qsizetype end = 0;
    while (end < m_rest.size() && m_rest[end] != '\r' && m_rest[end] != '\n')
        ++end;
    // The line is read as bytes: the trimmed bytes are the characters trimControl() drops, and '[',
    // ']', '=', ';' and '#' are the same single bytes in the text, where no byte that is not UTF-8
    // can turn into them.
    const QByteArrayView line = trimmedOfControl(m_rest.first(end));
    m_rest = m_rest.sliced(end);
    if (m_rest.startsWith("\r\n"))
        m_rest = m_rest.sliced(2);
    else if (!m_rest.isEmpty())
        m_rest = m_rest.sliced(1);
    return line;
}

bool IniFile::isSectionHeader(QByteArrayView line)
{
    return line.startsWith('[') && line.endsWith(']');
}

bool IniFile::holdsSectionHeader(QByteArrayView content)
{
    Lines lines(content);
    while (const std::optional<QByteArrayView> line = lines.next()) {
        if (isSectionHeader(*line))
            return true;
    }
    return false;
}

void IniFile::parse(const QByteArray& content)
{
    m_content = content;
    Lines lines(m_content);
    Section* current = nullptr;
    while (const std::optional<QByteArrayView> line = lines.next()) {
        const QByteArrayView raw = *line;
        if (raw.isEmpty())
            continue;
        if (isSectionHeader(raw)) {
            const QByteArrayView name = raw.size() >= 2 ? raw.sliced(1, raw.size() - 2) : QByteArrayView();
            m_sections.append({textFromBytes(name), raw.toByteArray(), {}, {}});
            current = &m_sections.last();
            keepFirst(m_sectionIndex, current->name, m_sections.size() - 1);
            continue;
        }
        if (!current) {
            m_leadingLines.append(raw.toByteArray());
            continue;
        }
        const qsizetype at = raw.data() - m_content.constData();
        const qsizetype equals = raw.indexOf('=');
        if (equals < 0 || isComment(raw)) {
            current->lines.append({QString(), textFromBytes(raw), at, raw.size()});
            continue;
        }
        current->lines.append({textFromBytes(trimmedOfControl(raw.first(equals))),
                               textFromBytes(trimmedOfControl(raw.sliced(equals + 1))), at, raw.size()});
        if (!current->lines.last().key.isEmpty())
            keepFirst(current->keys, current->lines.last().key, current->lines.size() - 1);
    }
}

const IniFile::Section* IniFile::findSection(const QString& name) const
{
    const auto found = m_sectionIndex.constFind(CaselessName(name));
    return found == m_sectionIndex.cend() ? nullptr : &m_sections[*found];
}

IniFile::Section* IniFile::findSection(const QString& name)
{
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

bool IniFile::hasSection(const QString& section) const
{
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    const Section* found = findSection(section);
    return found && found->keys.contains(CaselessName(key));
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    return value(section, key).value_or(defaultValue);
}

namespace {

// A value as it is read: one pair of matching quotes around it goes.
QString unquoted(const QString& value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

std::optional<QString> IniFile::value(const QString& section, const QString& key) const
{
    const Section* found = findSection(section);
    if (!found)
        return std::nullopt;
    const auto line = found->keys.constFind(CaselessName(key));
    if (line == found->keys.cend())
        return std::nullopt;
    return unquoted(found->lines[*line].valueOrText);
}

QList<std::pair<QString, QString>> IniFile::entries(const QString& section) const
{
    QList<std::pair<QString, QString>> found;
    if (const Section* read = findSection(section)) {
        found.reserve(read->keys.size());
        for (const Line& line : read->lines) {
            if (!line.key.isEmpty())
                found.append({line.key, unquoted(line.valueOrText)});
        }
    }
    return found;
}

void IniFile::eraseSection(const QString& section)
{
    const CaselessName name(section);
    if (!m_sectionIndex.contains(name))
        return;
    m_sections.removeIf([&](const Section& s) { return CaselessName(s.name) == name; });
    m_sectionIndex.clear();
    for (qsizetype i = 0; i < m_sections.size(); ++i)
        keepFirst(m_sectionIndex, m_sections[i].name, i);
    m_dirty = true;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    Section* found = findSection(section);
    if (!found) {
        m_sections.append({section, {}, {}, {}});
        found = &m_sections.last();
        keepFirst(m_sectionIndex, section, m_sections.size() - 1);
    }
    m_dirty = true;
    CaselessName name(key);
    const auto existing = found->keys.constFind(name);
    if (existing != found->keys.cend()) {
        Line& line = found->lines[*existing];
        line.valueOrText = value;
        line.originalAt = -1;
        return;
    }
    found->lines.append({key, value});
    found->keys.insert(std::move(name), found->lines.size() - 1);
}

QByteArray IniFile::render() const
{
    QByteArray text;
    text.reserve(m_content.size());
    const QByteArrayView newline("\r\n");
    for (const QByteArray& line : m_leadingLines)
        text += line + newline;
    for (const Section& section : m_sections) {
        if (!text.isEmpty())
            text += newline;
        if (!section.originalHeader.isEmpty())
            text += section.originalHeader + newline;
        else
            text += bytesFromText(QString(u'[' + section.name + u']')) + newline;
        for (const Line& line : section.lines) {
            if (line.originalAt >= 0)
                text += QByteArrayView(m_content).sliced(line.originalAt, line.originalSize);
            else if (line.key.isEmpty())
                text += bytesFromText(line.valueOrText);
            else
                text += bytesFromText(line.key) + '=' + bytesFromText(line.valueOrText);
            text += newline;
        }
    }
    // A file starting with the bytes of a byte-order mark loses them at the next read, so a first line
    // that starts with them keeps them behind a mark of its own.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.prepend("\xEF\xBB\xBF");
    return text;
}

void IniFile::updateFile()
{
    if (!m_dirty)
        return;
    const QFileInfo target(m_fileName);
    // A read-only list file is the user's way of saying "keep it as it is".
    if (target.exists() && !target.isWritable())
        throw AppError(
            QStringLiteral("No se pudo guardar el archivo \"%1\": es de solo lectura.").arg(m_fileName));
    QSaveFile file(m_fileName);
    // A folder the user may not write to can still hold a list file they may: writing it in place
    // is then the only way to save.
    file.setDirectWriteFallback(true);
    // Unbuffered, so that a write the disk refuses fails here: a buffered one is only written out
    // by commit(), which then puts the short file in the list's place as if all had been written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(render()) < 0 ||
        !file.commit()) {
        throw AppError(QStringLiteral("No se pudo guardar el archivo \"%1\": %2")
                           .arg(m_fileName, spanishSystemText(file.errorString())));
    }
    m_dirty = false;
}
