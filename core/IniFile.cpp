#include "IniFile.h"

#include "AppError.h"
#include "TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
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
        throw AppError(
            QStringLiteral("No se pudo leer el archivo \"%1\": %2").arg(m_fileName, file.errorString()));
    }
    parse(file.readAll());
}

void IniFile::parse(const QByteArray& content)
{
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    Section* current = nullptr;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = trimControl(raw);
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            m_sections.append({line.mid(1, line.size() - 2), {}});
            current = &m_sections.last();
            continue;
        }
        if (!current) {
            m_leadingLines.append(line);
            continue;
        }
        // A line with nothing before its "=" has no key, so it is kept whole like any other keyless line.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || isComment(line))
            current->lines.append({QString(), line});
        else
            current->lines.append({trimControl(QStringView(line).first(equals)),
                                   trimControl(QStringView(line).sliced(equals + 1))});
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
        m_sections.append({section, {}});
        found = &m_sections.last();
    }
    m_dirty = true;
    for (Line& line : found->lines) {
        if (!line.key.isEmpty() && sameName(line.key, key)) {
            line.valueOrText = value;
            return;
        }
    }
    found->lines.append({key, value});
}

QByteArray IniFile::render() const
{
    QString text;
    const QLatin1StringView newline("\r\n");
    for (const QString& line : m_leadingLines)
        text += line + newline;
    for (const Section& section : m_sections) {
        if (!text.isEmpty())
            text += newline;
        text += u'[' + section.name + u']' + newline;
        for (const Line& line : section.lines) {
            if (line.key.isEmpty())
                text += line.valueOrText + newline;
            else
                text += line.key + u'=' + line.valueOrText + newline;
        }
    }
    return text.toUtf8();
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
    if (!file.open(QIODevice::WriteOnly) || file.write(render()) < 0 || !file.commit()) {
        throw AppError(
            QStringLiteral("No se pudo guardar el archivo \"%1\": %2").arg(m_fileName, file.errorString()));
    }
    m_dirty = false;
}
