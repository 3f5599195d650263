// The list file's INI reader and writer. QSettings would escape, reorder and re-encode the file,
// so the reading rules and the written form are kept here by hand.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

class IniFile
{
public:
    // A list file is small; anything larger is not one, and reading it would only cost time and memory.
    static constexpr qint64 maximumSize = 16 * 1024 * 1024;

    // Reads the file when it exists; a missing file gives no sections. Throws AppError when an
    // existing file cannot be read, is not a regular file (a FIFO, a device or a folder, a link to
    // one included: none is ever opened for reading) or is larger than maximumSize.
    explicit IniFile(QString fileName);

    // The content of an existing file, nothing for a missing one; throws as the constructor does.
    static std::optional<QByteArray> readFile(const QString& fileName);

    // Whether a line of the content is a section header, "[name]" once trimmed: the one mark of the
    // INI form that no list of paths needs.
    static bool holdsSectionHeader(QByteArrayView content);

    // The content's lines as the reading splits them (at CR, LF or CR LF, after a first byte-order
    // mark), each trimmed with trimmedOfControl.
    class Lines
    {
    public:
        explicit Lines(QByteArrayView content);
        std::optional<QByteArrayView> next();

    private:
        QByteArrayView m_rest;
    };

    // Reads everything from the descriptor, at most maximumSize bytes; `what` starts the message of
    // the AppError thrown otherwise.
    static QByteArray readAll(int fd, const QString& what);

    bool hasSection(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // readString's value, or nothing where valueExists would say false: one look instead of two.
    std::optional<QString> value(const QString& section, const QString& key) const;
    // The keys of the section readString reads, in the file's order, each with the value readString
    // gives for the line that holds it (which is the value of the key unless the key comes twice).
    QList<std::pair<QString, QString>> entries(const QString& section) const;

    void eraseSection(const QString& section);
    void writeString(const QString& section, const QString& key, const QString& value);

    // Writes the file if anything changed: CR LF lines, UTF-8 without byte-order mark, through a
    // temporary file renamed over the target. Throws AppError when it cannot be written.
    void updateFile();

    // The text the file would hold now.
    QByteArray render() const;
    // Reads the content into an object that holds nothing yet.
    void parse(const QByteArray& content);

    // A section or key name as a hash key, equal to another when both case-fold to the same text.
    // A lookup folds nothing into a new string unless the name holds more than ASCII, and the hash
    // of the folded text, taken once, turns away almost every other name at once.
    struct CaselessName
    {
        explicit CaselessName(QString name);
        QString text;
        size_t foldedHash;
        friend bool operator==(const CaselessName& a, const CaselessName& b);
        friend size_t qHash(const CaselessName& name, size_t seed) { return name.foldedHash ^ seed; }
    };

private:
    // Each line read keeps its bytes, as a range of the file's content: what the program never
    // changes is written back exactly as it was. Bytes that are not UTF-8 are kept in the text too
    // (see textFromBytes), so a changed line writes them back as well.
    struct Line
    {
        QString key; // empty for a line kept as it stands (a comment)
        QString valueOrText;
        qsizetype originalAt = -1; // in m_content; -1 once the line is changed
        qsizetype originalSize = 0;
    };
    struct Section
    {
        QString name;
        QByteArray originalHeader;
        QList<Line> lines;
        QHash<CaselessName, qsizetype> keys; // key -> its first line, so a lookup costs no scan
    };

    static bool isSectionHeader(QByteArrayView line);
    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);

    QString m_fileName;
    QByteArray m_content;             // as read: the bytes of the lines kept unchanged
    QList<QByteArray> m_leadingLines; // lines before the first section
    QList<Section> m_sections;
    QHash<CaselessName, qsizetype> m_sectionIndex; // name -> its first section
    bool m_dirty = false;
};
