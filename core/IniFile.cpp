#include "IniFile.h"

#include "AppError.h"
#include "Localization.h"
#include "TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The bytes of a line without the blanks and control characters around it, as trimControl() does
// for text: those are single bytes in UTF-8, so the rest stays exactly as it was.
QByteArrayView trimmedBytes(QByteArrayView line)
{
    while (!line.isEmpty() && static_cast<unsigned char>(line.front()) <= 32)
        line = line.sliced(1);
    while (!line.isEmpty() && static_cast<unsigned char>(line.back()) <= 32)
        line.chop(1);
    return line;
}

// Only the file's first bytes can be a byte-order mark: inside the file U+FEFF is text, which
// QString::fromUtf8 would drop from the start of each line.
QString decodeLine(QByteArrayView raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder(raw);
}

bool isComment(const QString& line)
{
    return line.startsWith(u';') || line.startsWith(u'#');
}

} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName))
{
    QFile file(m_fileName);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("No se pudo leer el archivo \"%1\": %2")
                           .arg(m_fileName, spanishSystemText(file.errorString())));
    }
    parse(file.readAll());
}

void IniFile::parse(const QByteArray& content)
{
    QByteArrayView bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    Section* current = nullptr;
    while (!bytes.isEmpty()) {
        qsizetype end = 0;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const QByteArray raw = trimmedBytes(bytes.first(end)).toByteArray();
        bytes = bytes.sliced(end);
        if (bytes.startsWith("\r\n"))
            bytes = bytes.sliced(2);
        else if (!bytes.isEmpty())
            bytes = bytes.sliced(1);

        const QString line = trimControl(decodeLine(raw));
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            m_sections.append({line.mid(1, line.size() - 2), raw, {}});
            current = &m_sections.last();
            continue;
        }
        if (!current) {
            m_leadingLines.append(raw);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || isComment(line))
            current->lines.append({QString(), line, raw});
        else
            current->lines.append({trimControl(QStringView(line).first(equals)),
                                   trimControl(QStringView(line).sliced(equals + 1)), raw});
    }
}

const IniFile::Section* IniFile::findSection(const QString& name) const
{
    for (const Section& section : m_sections) {
        if (sameName(section.name, name))
            return &section;
    }
    return nullptr;
}

IniFile::Section* IniFile::findSection(const QString& name)
{
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    const Section* found = findSection(section);
    if (!found)
        return false;
    return std::any_of(found->lines.cbegin(), found->lines.cend(),
                       [&](const Line& line) { return !line.key.isEmpty() && sameName(line.key, key); });
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Section* found = findSection(section);
    if (!found)
        return defaultValue;
    for (const Line& line : found->lines) {
        if (line.key.isEmpty() || !sameName(line.key, key))
            continue;
        const QString& value = line.valueOrText;
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            return value.mid(1, value.size() - 2);
        return value;
    }
    return defaultValue;
}

void IniFile::eraseSection(const QString& section)
{
    const auto before = m_sections.size();
    m_sections.removeIf([&](const Section& s) { return sameName(s.name, section); });
    if (m_sections.size() != before)
        m_dirty = true;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    Section* found = findSection(section);
    if (!found) {
        m_sections.append({section, {}, {}});
        found = &m_sections.last();
    }
    m_dirty = true;
    for (Line& line : found->lines) {
        if (!line.key.isEmpty() && sameName(line.key, key)) {
            line.valueOrText = value;
            line.original.clear();
            return;
        }
    }
    found->lines.append({key, value, {}});
}

QByteArray IniFile::render() const
{
    QByteArray text;
    const QByteArrayView newline("\r\n");
    for (const QByteArray& line : m_leadingLines)
        text += line + newline;
    for (const Section& section : m_sections) {
        if (!text.isEmpty())
            text += newline;
        if (!section.originalHeader.isEmpty())
            text += section.originalHeader + newline;
        else
            text += (u'[' + section.name + u']').toUtf8() + newline;
        for (const Line& line : section.lines) {
            if (!line.original.isEmpty())
                text += line.original;
            else if (line.key.isEmpty())
                text += line.valueOrText.toUtf8();
            else
                text += (line.key + u'=' + line.valueOrText).toUtf8();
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
    if (!file.open(QIODevice::WriteOnly) || file.write(render()) < 0 || !file.commit()) {
        throw AppError(QStringLiteral("No se pudo guardar el archivo \"%1\": %2")
                           .arg(m_fileName, spanishSystemText(file.errorString())));
    }
    m_dirty = false;
}
