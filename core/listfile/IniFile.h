// The list file's INI reader and writer. QSettings would escape, reorder and re-encode the file,
// so the reading rules and the written form are kept here by hand.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

class IniFile
{
public:
    // A list file is small; anything larger is not one, and reading it would only cost time and memory.
    static constexpr qint64 maximumSize = 16 * 1024 * 1024;

    // Reads the file when it exists; a missing file gives no sections. Throws AppError when an
    // existing file cannot be read, is not a regular file (a FIFO, a device or a folder, a link to
    // one included: none is ever opened for reading) or is larger than maximumSize.
    explicit IniFile(QString fileName);

    // Reads everything from the descriptor, at most maximumSize bytes; `what` starts the message of
    // the AppError thrown otherwise.
    static QByteArray readAll(int fd, const QString& what);

    bool valueExists(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;

    void eraseSection(const QString& section);
    void writeString(const QString& section, const QString& key, const QString& value);

    // Writes the file if anything changed: CR LF lines, UTF-8 without byte-order mark, through a
    // temporary file renamed over the target. Throws AppError when it cannot be written.
    void updateFile();

    // The text the file would hold now.
    QByteArray render() const;
    void parse(const QByteArray& content);

private:
    // Each line read keeps its bytes: what the program never changes is written back exactly as it
    // was. Bytes that are not UTF-8 are kept in the text too (see textFromBytes), so a changed line
    // writes them back as well.
    struct Line
    {
        QString key; // empty for a line kept as it stands (a comment)
        QString valueOrText;
        QByteArray original; // empty once the line is changed
    };
    struct Section
    {
        QString name;
        QByteArray originalHeader;
        QList<Line> lines;
        QHash<QString, qsizetype> keys; // case-folded key -> its first line, so a lookup costs no scan
    };

    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);

    QString m_fileName;
    QList<QByteArray> m_leadingLines; // lines before the first section
    QList<Section> m_sections;
    QHash<QString, qsizetype> m_sectionIndex; // case-folded name -> its first section
    bool m_dirty = false;
};
