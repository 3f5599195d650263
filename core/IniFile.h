// The list file's INI reader and writer. QSettings would escape, reorder and re-encode the file,
// so the reading rules and the written form are kept here by hand.
#pragma once

#include <QList>
#include <QString>

class IniFile
{
public:
    // Reads the file when it exists; a missing file gives no sections. Throws AppError when an
    // existing file cannot be read.
    explicit IniFile(QString fileName);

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
    // was, even where it is not valid UTF-8.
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
    };

    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);

    QString m_fileName;
    QList<QByteArray> m_leadingLines; // lines before the first section
    QList<Section> m_sections;
    bool m_dirty = false;
};
