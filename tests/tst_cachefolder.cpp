// The updater's browser folder: where it lives, how it is held, and its removal, which never
// follows a link.
#include "common/CacheFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class TestCacheFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removesWhatStandsAtThePathButNeverFollowsLinks_data();
    void removesWhatStandsAtThePathButNeverFollowsLinks();
    void removalOfMissingFolderDoesNothing();
    void browserFolderBesideWritableProgramsElseInUserCache_data();
    void browserFolderBesideWritableProgramsElseInUserCache();
    void browserFolderHoldMakesPrivateParentsAndLeavesThem();
};

void TestCacheFolder::removesWhatStandsAtThePathButNeverFollowsLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder tree with hidden entries and links inside") << QStringLiteral("tree");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a link to a folder outside") << QStringLiteral("link to folder");
    QTest::newRow("a link to a file outside") << QStringLiteral("link to file");
    QTest::newRow("a link whose target is gone") << QStringLiteral("dangling link");
    QTest::newRow("nothing at all") << QStringLiteral("nothing");
}

void TestCacheFolder::removesWhatStandsAtThePathButNeverFollowsLinks()
{
    QFETCH(QString, kind);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    const QString keptFile = outside + QStringLiteral("/keep/file");
    const QString path = scratch.filePath(QStringLiteral("CustomCacheUpdate"));
    const auto touch = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/keep")));
    QVERIFY(touch(keptFile));
    if (kind == u"tree") {
        QVERIFY(QDir().mkpath(path + QStringLiteral("/a/b/.hidden")));
        for (const QString& file :
             QStringList{path + QStringLiteral("/top"), path + QStringLiteral("/a/b/.hidden/deep"),
                         path + QStringLiteral("/.dotfile")})
            QVERIFY(touch(file));
        QVERIFY(QFile::link(outside, path + QStringLiteral("/a/link-to-outside")));
        QVERIFY(QFile::link(keptFile, path + QStringLiteral("/file-link")));
    } else if (kind == u"file") {
        QVERIFY(touch(path));
    } else if (kind == u"link to folder") {
        QVERIFY(QFile::link(outside, path));
    } else if (kind == u"link to file") {
        QVERIFY(QFile::link(keptFile, path));
    } else if (kind == u"dangling link") {
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("gone")), path));
    }

    removeBrowserFolder(path);

    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo::exists(keptFile));
    QCOMPARE(QDir(outside + QStringLiteral("/keep")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("file")});
}

void TestCacheFolder::removalOfMissingFolderDoesNothing()
{
    QVERIFY(!QFileInfo::exists(cacheFolderPath()) || QFileInfo(cacheFolderPath()).isDir());
    const QString path = cacheFolderPath();
    QVERIFY(QDir().mkpath(path + QStringLiteral("/Default/Cache")));
    QFile f(path + QStringLiteral("/Default/Cache/data_0"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    BorrarCacheActualizador();
    QVERIFY(!QFileInfo::exists(path));
    BorrarCacheActualizador(); // a second call finds nothing and must not fail
    QVERIFY(!QFileInfo::exists(path));
}

void TestCacheFolder::browserFolderBesideWritableProgramsElseInUserCache_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<bool>("beside");
    QTest::newRow("a folder the user may write") << QString() << true;
    // No user may write into a folder that is not there, as into /usr/lib/delete-quorlen.
    QTest::newRow("a folder the user cannot write") << QStringLiteral("/nonexistent/delete-quorlen") << false;
}

void TestCacheFolder::browserFolderBesideWritableProgramsElseInUserCache()
{
    QFETCH(QString, programFolder);
    QFETCH(bool, beside);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    if (programFolder.isEmpty())
        programFolder = scratch.path();
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QCOMPARE(cacheFolderPathFor(programFolder),
             (beside ? programFolder : cache + QStringLiteral("/delete-quorlen")) +
                 QStringLiteral("/CustomCacheUpdate"));
}

void TestCacheFolder::browserFolderHoldMakesPrivateParentsAndLeavesThem()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("cache/delete-quorlen/CustomCacheUpdate"));
    {
        const BrowserDataFolder hold(path);
        for (const QString& parent : {scratch.filePath(QStringLiteral("cache")),
                                      scratch.filePath(QStringLiteral("cache/delete-quorlen"))}) {
            struct stat info = {};
            QVERIFY2(::stat(QFile::encodeName(parent).constData(), &info) == 0, qPrintable(parent));
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
        }
        QVERIFY(QDir().mkpath(path + QStringLiteral("/Default")));
    }
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QFileInfo(scratch.filePath(QStringLiteral("cache/delete-quorlen"))).isDir());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    TestCacheFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cachefolder.moc"
