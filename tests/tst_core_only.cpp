// The core on its own: the libraries the built program and the core ask the loader for, read from
// their dynamic sections, are Qt Core and the C and C++ runtimes; and a list saved, loaded and run
// with nothing but the core, its update concern linked in too.
#include "core/deletion/DeletionEngine.h"
#include "core/listfile/PathList.h"
#include "core/update/VersionCompare.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <elf.h>
#include <optional>
#include <vector>

namespace {

// The DT_NEEDED entries of an ELF file, or why they could not be read. Read the way the loader
// reads them, through the program headers, so a file without section headers is read too.
struct Needed
{
    QStringList libraries;
    QString problem;
};

template <typename Ehdr, typename Phdr, typename Dyn> Needed neededOf(const QByteArray& image)
{
    const auto at = [&image](quint64 offset, quint64 size) -> const char* {
        if (offset > quint64(image.size()) || size > quint64(image.size()) - offset)
            return nullptr;
        return image.constData() + offset;
    };
    Ehdr header;
    std::memcpy(&header, image.constData(), sizeof header);
    if (header.e_phentsize != sizeof(Phdr))
        return {{}, QStringLiteral("unexpected program header size")};
    std::vector<Phdr> segments(header.e_phnum);
    const char* table = at(header.e_phoff, quint64(header.e_phnum) * sizeof(Phdr));
    if (!table)
        return {{}, QStringLiteral("program headers beyond the end of the file")};
    std::memcpy(segments.data(), table, segments.size() * sizeof(Phdr));

    // The dynamic section names its string table by address; the loadable segments map it to the file.
    const auto fileOffset = [&segments](quint64 address) -> std::optional<quint64> {
        for (const Phdr& segment : segments) {
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
                address - segment.p_vaddr < segment.p_filesz)
                return segment.p_offset + (address - segment.p_vaddr);
        }
        return std::nullopt;
    };
    const auto dynamic = std::find_if(segments.cbegin(), segments.cend(),
                                      [](const Phdr& segment) { return segment.p_type == PT_DYNAMIC; });
    if (dynamic == segments.cend())
        return {{}, QStringLiteral("no dynamic section: a static link would hide what is linked")};
    const char* entries = at(dynamic->p_offset, dynamic->p_filesz);
    if (!entries)
        return {{}, QStringLiteral("dynamic section beyond the end of the file")};

    std::vector<quint64> names;
    std::optional<quint64> strings;
    for (quint64 i = 0; (i + 1) * sizeof(Dyn) <= dynamic->p_filesz; ++i) {
        Dyn entry;
        std::memcpy(&entry, entries + i * sizeof(Dyn), sizeof entry);
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_NEEDED)
            names.push_back(entry.d_un.d_val);
        else if (entry.d_tag == DT_STRTAB)
            strings = fileOffset(entry.d_un.d_ptr);
    }
    if (!strings)
        return {{}, QStringLiteral("the dynamic string table is not in the file")};
    Needed needed;
    for (const quint64 name : names) {
        const char* start = at(*strings + name, 1);
        const char* end =
            start ? static_cast<const char*>(std::memchr(start, 0, size_t(image.constEnd() - start)))
                  : nullptr;
        if (!end)
            return {{}, QStringLiteral("a needed library's name is not in the file")};
        needed.libraries.append(QString::fromLatin1(start, end - start));
    }
    return needed;
}

Needed neededOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read ") + path};
    const QByteArray image = file.readAll();
    if (image.size() < qsizetype(sizeof(Elf64_Ehdr)) || std::memcmp(image.constData(), ELFMAG, SELFMAG) != 0)
        return {{}, path + QStringLiteral(" is not an ELF file")};
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (image[EI_DATA] != (littleEndian ? ELFDATA2LSB : ELFDATA2MSB))
        return {{}, path + QStringLiteral(" is not in this machine's byte order")};
    if (image[EI_CLASS] == ELFCLASS64)
        return neededOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(image);
    if (image[EI_CLASS] == ELFCLASS32)
        return neededOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(image);
    return {{}, path + QStringLiteral(" has an unknown ELF class")};
}

// What the core and the program may ask for besides each other: Qt Core, and the C and C++
// runtimes of either compiler, with the sanitizers' when the build has them.
bool allowed(const QString& library)
{
    static const QRegularExpression runtime(QStringLiteral(
        "^(libQt6Core\\.so\\.6|libdq_core\\.so|libc\\.so\\.6|libm\\.so\\.6|libstdc\\+\\+\\.so\\.6|"
        "libgcc_s\\.so\\.1|libc\\+\\+(abi)?\\.so\\.1|libunwind\\.so\\.1|ld-linux[-a-z0-9_]*\\.so\\.\\d+|"
        "lib(a|ub)san\\.so\\.\\d+|libclang_rt\\.[a-z0-9_.-]+\\.so)$"));
    return runtime.match(library).hasMatch();
}

} // namespace

class TestCoreOnly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void neededLibraries_data();
    void neededLibraries();
    void coreAloneRunsAList();
};

void TestCoreOnly::neededLibraries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("mustNeed");
    QTest::addColumn<bool>("coreOnly");

    QTest::newRow("the program") << QStringLiteral(DQ_CLEANER_PATH)
                                 << QStringList{QStringLiteral("libdq_core.so"),
                                                QStringLiteral("libQt6Core.so.6")}
                                 << true;
    QTest::newRow("the core") << QStringLiteral(DQ_CORE_PATH)
                              << QStringList{QStringLiteral("libQt6Core.so.6")} << true;
    // The windows module needs Qt Widgets: the reader must see that, or the rows above prove nothing.
    QTest::newRow("the windows module is refused")
        << QStringLiteral(DQ_WINDOWS_PATH) << QStringList{QStringLiteral("libQt6Widgets.so.6")} << false;
}

void TestCoreOnly::neededLibraries()
{
    QFETCH(QString, path);
    QFETCH(QStringList, mustNeed);
    QFETCH(bool, coreOnly);

    const Needed needed = neededOf(path);
    QVERIFY2(needed.problem.isEmpty(), qPrintable(needed.problem));
    for (const QString& library : mustNeed)
        QVERIFY2(needed.libraries.contains(library),
                 qPrintable(library + QStringLiteral(" not among ") + needed.libraries.join(u", ")));
    QStringList refused;
    for (const QString& library : needed.libraries) {
        if (!allowed(library))
            refused.append(library);
    }
    if (coreOnly)
        QVERIFY2(refused.isEmpty(), qPrintable(path + QStringLiteral(" needs ") + refused.join(u", ")));
    else
        QVERIFY2(!refused.isEmpty(), qPrintable(path + QStringLiteral(" passed as core only")));
}

void TestCoreOnly::coreAloneRunsAList()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString listed = scratch.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(listed + QStringLiteral("/inner")));
    QFile file(listed + QStringLiteral("/inner/file"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();

    const QString listFile = scratch.filePath(QStringLiteral("list.ini"));
    PathList::save(listFile, {listed, scratch.filePath(QStringLiteral("missing"))});
    const QStringList lines = PathList::load(listFile);
    QCOMPARE(lines, (QStringList{listed, scratch.filePath(QStringLiteral("missing"))}));

    std::vector<std::string> paths;
    for (const QString& line : lines)
        paths.push_back(QFile::encodeName(line).toStdString());
    std::vector<DeletionEngine::Failure> seen;
    DeletionEngine engine;
    const DeletionEngine::Summary summary = engine.deleteLines(
        paths, [&seen](const DeletionEngine::Survey& line, std::size_t) { seen.push_back(*line.failure); });
    QCOMPARE(summary.deleted, 1);
    QCOMPARE(summary.errors, 1);
    QVERIFY(seen == std::vector{DeletionEngine::Failure::InvalidPath});
    QVERIFY(!QFileInfo::exists(listed));
    QVERIFY(compareVersions(u"1.0.0.10", u"1.0.0.9") > 0);
}

QTEST_GUILESS_MAIN(TestCoreOnly)
#include "tst_core_only.moc"
