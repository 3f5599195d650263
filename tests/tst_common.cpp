// The helpers both programs share: dialogs, text rules, version texts, folder removal, close channel.
#include "common/CacheFolder.h"
#include "common/CloseChannel.h"
#include "common/Desktop.h"
#include "common/Dialogs.h"
#include "core/base/Clock.h"
#include "core/base/Localization.h"
#include "core/base/TextUtils.h"
#include "core/base/VersionInfo.h"
#include "tests/support/ChildRole.h"
#include "tests/support/DialogAnswerer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using Buttons = QList<DialogButton>;

// Checks shared helpers by running them for real: dialogs are opened and answered, folders are
// made and removed on disk, and close requests go to live servers. Qt Test pairs a slot with the
// one of the same name ending in _data and runs it once per row. Dialog cases arm a DialogAnswerer
// first, since QuestionDlg blocks in its own event loop until the box closes. Folder cases work in
// a temporary folder, except the one for BorrarCacheActualizador, which uses the path from
// cacheFolderPath. For the close channel, main can also start this same program as a serving child
// process.
class TestCommon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, failed ones included, so a
    // box left open by one case does not reach the next.
    void cleanup() { DialogAnswerer::closeAllBoxes(); }

    void questionDlgShowsWhatItIsGiven_data();
    void questionDlgShowsWhatItIsGiven();
    void questionDlgDismissed_data();
    void questionDlgDismissed();
    void questionDlgTextIsNeverMarkup();
    void boxFrameOffersNoResizingAndShowsItsTitle();
    void plainMessageSpeaksSpanish();

    void trimControl_data();
    void trimControl();
    void textLines_data();
    void textLines();
    void systemTextInSpanish_data();
    void systemTextInSpanish();
    void qtSpeaksSpanish();
    void cancelledCallNeverRunsInAnInnerLoop();
    void versionTexts_data();
    void versionTexts();

    void removesWhatStandsAtThePathButNeverFollowsLinks_data();
    void removesWhatStandsAtThePathButNeverFollowsLinks();
    void removalOfMissingFolderDoesNothing();
    void browserFolderBesideWritableProgramsElseInUserCache_data();
    void browserFolderBesideWritableProgramsElseInUserCache();
    void browserFolderHoldMakesPrivateParentsAndLeavesThem();

    void closeChannelRunsHandlerBeforeReleasingAsker();
    void closeChannelRefusesAnythingButClose();
    void closeRequestWithoutUpdaterReturnsAtOnce();
};

// The rows fix which button is the default: a marked one first, otherwise OK or Cancel ahead of
// No, wherever they stand in the list. The captions must keep the order given.
void TestCommon::questionDlgShowsWhatItIsGiven_data()
{
    QTest::addColumn<Buttons>("buttons");
    // Kind, result and icon travel as plain ints. The type named in QFETCH must match the column's
    // type, or Qt Test aborts the run.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QStringList>("expectedCaptions");
    QTest::addColumn<QString>("expectedDefault");
    QTest::addColumn<int>("expectedResult");
    QTest::addColumn<int>("expectedIcon");

    // The default and the pressed button differ here, so a dialog that simply returned its default
    // would give mrOK instead of mrNo.
    QTest::newRow("Si/No: Si is default, No answers No")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}}
        << int(DialogKind::Confirmation) << QStringLiteral("No")
        << QStringList{QStringLiteral("Si"), QStringLiteral("No")} << QStringLiteral("Si") << int(mrNo)
        << int(QMessageBox::Question);
    QTest::newRow("Si/No: Si answers OK")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}} << int(DialogKind::Information)
        << QStringLiteral("Si") << QStringList{QStringLiteral("Si"), QStringLiteral("No")}
        << QStringLiteral("Si") << int(mrOK) << int(QMessageBox::Information);
    // Si is second in the list and still the default, so the choice goes by the button's result
    // and not by its position.
    QTest::newRow("order kept even when No comes first")
        << Buttons{{mrNo, QStringLiteral("No")}, {mrOK, QStringLiteral("Si")}} << int(DialogKind::Warning)
        << QStringLiteral("Si") << QStringList{QStringLiteral("No"), QStringLiteral("Si")}
        << QStringLiteral("Si") << int(mrOK) << int(QMessageBox::Warning);
    // The mark moves only the default, to No. Pressing Si still returns mrOK.
    QTest::newRow("a button marked default wins over the rule")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No"), true}} << int(DialogKind::Error)
        << QStringLiteral("Si") << QStringList{QStringLiteral("Si"), QStringLiteral("No")}
        << QStringLiteral("No") << int(mrOK) << int(QMessageBox::Critical);
    // With no OK button, Cancelar is the default although No comes first; pressing No must still
    // return mrNo.
    QTest::newRow("Cancel wins over No")
        << Buttons{{mrNo, QStringLiteral("No")}, {mrCancel, QStringLiteral("Cancelar")}}
        << int(DialogKind::Warning) << QStringLiteral("No")
        << QStringList{QStringLiteral("No"), QStringLiteral("Cancelar")} << QStringLiteral("Cancelar")
        << int(mrNo) << int(QMessageBox::Warning);
    QTest::newRow("single Aceptar") << Buttons{{mrOK, QStringLiteral("Aceptar")}} << int(DialogKind::Warning)
                                    << QStringLiteral("Aceptar") << QStringList{QStringLiteral("Aceptar")}
                                    << QStringLiteral("Aceptar") << int(mrOK) << int(QMessageBox::Warning);
}

void TestCommon::questionDlgShowsWhatItIsGiven()
{
    QFETCH(Buttons, buttons);
    QFETCH(int, kind);
    QFETCH(QString, press);
    QFETCH(QStringList, expectedCaptions);
    QFETCH(QString, expectedDefault);
    QFETCH(int, expectedResult);
    QFETCH(int, expectedIcon);

    DialogAnswerer answerer;
    // The answer has to be set before QuestionDlg is called, because that call does not return
    // until a button is pressed.
    answerer.answer(press);
    const int result = QuestionDlg(QStringLiteral("Título"), QStringLiteral("línea 1\r\nlínea 2"),
                                   DialogKind(kind), buttons);
    QCOMPARE(result, expectedResult);
    // Checked before first(), which needs a non-empty list. A failed QCOMPARE leaves the function,
    // so the lines below can count on one entry.
    QCOMPARE(answerer.shown().size(), 1);
    const ShownDialog& seen = answerer.shown().first();
    QCOMPARE(seen.caption, QStringLiteral("Título"));
    // The \r\n has to arrive unchanged, neither turned into \n nor dropped.
    QCOMPARE(seen.text, QStringLiteral("línea 1\r\nlínea 2"));
    QCOMPARE(seen.buttons, expectedCaptions);
    QCOMPARE(seen.defaultButton, expectedDefault);
    QCOMPARE(int(seen.icon), expectedIcon);
}

void TestCommon::questionDlgDismissed_data()
{
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<int>("expectedResult");
    // Si is the default of this pair, yet Escape gives mrNo: dismissing the box must never count
    // as consent.
    QTest::newRow("Si/No: Escape answers No")
        << Buttons{{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}} << int(mrNo);
    // With one button there is no refusal to report, so Escape returns that button's own result,
    // mrOK.
    QTest::newRow("single button: Escape answers it")
        << Buttons{{mrOK, QStringLiteral("De acuerdo")}} << int(mrOK);
}

void TestCommon::questionDlgDismissed()
{
    QFETCH(Buttons, buttons);
    QFETCH(int, expectedResult);
    DialogAnswerer answerer;
    // No caption is given, so no button is pressed and the result comes from dismissing the box.
    answerer.answer(QString());
    QCOMPARE(QuestionDlg(QStringLiteral("T"), QStringLiteral("m"), DialogKind::Confirmation, buttons),
             expectedResult);
    QCOMPARE(answerer.shown().size(), 1);
}

void TestCommon::questionDlgTextIsNeverMarkup()
{
    DialogAnswerer answerer;
    answerer.answer(QStringLiteral("Aceptar"));
    // The timer fires inside the event loop that QuestionDlg runs, the only time the box can be
    // inspected. A QVERIFY that fails in here leaves just the lambda, but the case is still
    // recorded as failed.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        // This is the check that proves the point: QMessageBox::text() returns the same string
        // whatever the format, while Qt::AutoText would show the <b> tags as bold type.
        QCOMPARE(box->textFormat(), Qt::PlainText);
    });
    QuestionDlg(QStringLiteral("T"), QStringLiteral("<b>/tmp/a</b>"), DialogKind::Warning,
                {{mrOK, QStringLiteral("Aceptar")}});
    QCOMPARE(answerer.shown().first().text, QStringLiteral("<b>/tmp/a</b>"));
}

void TestCommon::boxFrameOffersNoResizingAndShowsItsTitle()
{
    DialogAnswerer answerer;
    Qt::WindowFlags flags;
    int width = 0;
    // Starts false, and flags starts empty, so if the lambda stops early the checks after the
    // dialog fail instead of passing on untouched values.
    bool keptItsSize = false;
    answerer.answerAfter(QStringLiteral("Aceptar"), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        flags = box->windowFlags();
        width = box->width();
        // As a decoration that offers maximising regardless of the hints would ask it.
        box->windowHandle()->setWindowStates(Qt::WindowMaximized);
        // Lets the state change be delivered first. Without this turn of the event loop the next
        // check could see the state from before the request and pass at once.
        QTest::qWait(0);
        QTRY_COMPARE(box->windowState(), Qt::WindowNoState);
        keptItsSize = box->width() == width;
    });
    // The title is much longer than the message "1", so the width measured below has to come from
    // the title and not from the text.
    const QString title = QStringLiteral("Delete Quorlen");
    QuestionDlg(title, QStringLiteral("1"), DialogKind::Information, {{mrOK, QStringLiteral("Aceptar")}});
    QVERIFY(!(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(keptItsSize);
    // A one-word box is still wide enough for its title beside the frame's buttons.
    QVERIFY2(width > QFontMetrics(QApplication::font()).horizontalAdvance(title) + 100,
             qPrintable(QString::number(width)));
}

void TestCommon::plainMessageSpeaksSpanish()
{
    DialogAnswerer answerer;
    answerer.answer(QStringLiteral("Aceptar"));
    showPlainMessage(QStringLiteral("m"));
    QCOMPARE(answerer.shown().size(), 1);
    QCOMPARE(answerer.shown().first().buttons, QStringList{QStringLiteral("Aceptar")});
}

// The rows describe a trim of both ends that takes characters up to U+0020 and stops at the first
// one above it. Blanks further in are kept.
void TestCommon::trimControl_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    // QCOMPARE treats a null and an empty QString as equal, so this row does not tell which of the
    // two comes back.
    QTest::newRow("only blanks and tabs") << QStringLiteral(" \t \t") << QString();
    // At the front \x01, \r and \n go. At the back \x7f is above U+0020 and stops the trim at
    // once, so the \x1f before it stays too.
    QTest::newRow("control characters")
        << QStringLiteral("\x01\r\n/a b\x1f\x7f") << QStringLiteral("/a b\x1f\x7f");
    QTest::newRow("inner blanks kept") << QStringLiteral("  /a  b  ") << QStringLiteral("/a  b");
    // QString::trimmed() would remove U+00A0, as Qt counts it as a space. This row fails if the
    // helper is replaced by that call.
    QTest::newRow("no-break space kept")
        << QStringLiteral(u"\u00a0x\u00a0") << QStringLiteral(u"\u00a0x\u00a0");
}

void TestCommon::trimControl()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The leading :: is needed: inside the class the plain name means this test slot, not the
    // helper.
    QCOMPARE(::trimControl(input), expected);
}

void TestCommon::textLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("one line") << QStringLiteral("a") << QStringList{QStringLiteral("a")};
    // A break ends a line and does not start another: "a\nb\n" gives two entries, not three with
    // an empty last one.
    QTest::newRow("final break is not a line")
        << QStringLiteral("a\nb\n") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // One empty line, unlike empty text, which gives no lines at all.
    QTest::newRow("only a break") << QStringLiteral("\n") << QStringList{QString()};
    QTest::newRow("empty middle line")
        << QStringLiteral("a\n\nb") << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
    // U+2028 and U+2029 are the line and paragraph separators that Qt's text documents use
    // internally. The last U+2029 ends "c" and adds no empty line, just as a final \n does.
    QTest::newRow("text box separators break lines")
        << QStringLiteral(u"a\u2028b\u2029c\u2029")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // A lone \r and U+0085 do not break the line, and nothing is trimmed: the whole text comes
    // back as one entry.
    QTest::newRow("anything else stays in the line")
        << QStringLiteral(u"\u00A0a\u0001\r\u0085b")
        << QStringList{QStringLiteral(u"\u00A0a\u0001\r\u0085b")};
}

void TestCommon::systemTextInSpanish_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("spanish");
    QTest::newRow("not found") << ENOENT << QStringLiteral("No existe el archivo o el directorio");
    QTest::newRow("permission denied") << EACCES << QStringLiteral("Permiso denegado");
    QTest::newRow("read-only file system") << EROFS << QStringLiteral("Sistema de archivos de solo lectura");
    QTest::newRow("no space left") << ENOSPC << QStringLiteral("No queda espacio en el dispositivo");
    QTest::newRow("busy") << EBUSY << QStringLiteral("Dispositivo o recurso ocupado");
}

void TestCommon::systemTextInSpanish()
{
    QFETCH(int, error);
    QFETCH(QString, spanish);
    // strerror answers in the language of the process locale, so the input is whatever this system
    // really says. It is copied into a QString at once because a later strerror call may overwrite
    // its buffer.
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    // The message in front of the system's text, with its quoted path, has to pass through
    // unchanged; only the part after it is put into Spanish.
    QCOMPARE(spanishSystemText(QStringLiteral("No se pudo guardar \"/x\": ") + system),
             QStringLiteral("No se pudo guardar \"/x\": ") + spanish);
}

void TestCommon::qtSpeaksSpanish()
{
    // Has to come first: translate() returns its English source text when no installed translator
    // knows it.
    QVERIFY2(installQtSpanishTranslations(), "qtbase_es.qm was not found");
    QCOMPARE(QCoreApplication::translate("QIODevice", "No space left on device"),
             QStringLiteral("No queda espacio en el dispositivo"));
    QFile missing(QStringLiteral("/nonexistent-folder/file"));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    const QString text = spanishSystemText(missing.errorString());
    // Tests for the absence of the English text, not for one exact wording, and rejects an empty
    // string, which would otherwise pass.
    QVERIFY2(!text.isEmpty() && !text.contains(QLatin1StringView("No such file")), qPrintable(text));
}

// The system clock itself: a modal box's inner event loop must not run a call cancelled before it.
void TestCommon::cancelledCallNeverRunsInAnInnerLoop()
{
    QObject context;
    bool ran = false;
    const Clock::TimerId id =
        Clock::current().callAfter(std::chrono::milliseconds(1), &context, [&ran] { ran = true; });
    // The call is already scheduled but cannot have run, as no event loop has turned since. That
    // is the state in which a cancel must still take effect.
    Clock::current().cancel(id);
    QEventLoop inner;
    // The loop lasts 30 ms and the call was due after 1 ms, so a call that survived the cancel
    // would have run well before the loop ends.
    QTimer::singleShot(30, &inner, &QEventLoop::quit);
    inner.exec();
    QVERIFY(!ran);
}

void TestCommon::textLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(::textLines(text), expected);
}

void TestCommon::versionTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The expected value is the build's own macro, so the row needs no edit when the version
    // changes.
    QTest::newRow("FileVersion") << QStringLiteral("FileVersion") << QStringLiteral(DQ_FILE_VERSION);
    QTest::newRow("ProductName") << QStringLiteral("ProductName") << QStringLiteral("Delete Quorlen");
    // A name that is not known gives empty text, not an error; the next row shows that a known
    // name in the wrong case counts as unknown.
    QTest::newRow("unknown name") << QStringLiteral("CompanyName") << QString();
    QTest::newRow("case matters") << QStringLiteral("fileversion") << QString();
}

void TestCommon::versionTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(versionText(name), expected);
}

void TestCommon::removesWhatStandsAtThePathButNeverFollowsLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder tree with hidden entries and links inside") << QStringLiteral("tree");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a link to a folder outside") << QStringLiteral("link to folder");
    QTest::newRow("a link to a file outside") << QStringLiteral("link to file");
    QTest::newRow("a link whose target is gone") << QStringLiteral("dangling link");
    QTest::newRow("nothing at all") << QStringLiteral("nothing");
}

void TestCommon::removesWhatStandsAtThePathButNeverFollowsLinks()
{
    QFETCH(QString, kind);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    const QString keptFile = outside + QStringLiteral("/keep/file");
    // Just a name at this point. The branch for the row's kind decides what stands there, and for
    // "nothing" it stays absent, so removal must cope with a missing path.
    const QString path = scratch.filePath(QStringLiteral("CustomCacheUpdate"));
    // True only if the file opened and its one byte was written, so a broken fixture fails here
    // and not as a puzzling result later.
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
        // A removal that went through this link would reach outside/keep/file, which the checks at
        // the end require to be intact.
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

    // exists() follows links and is false for a dangling one, so a link left behind would go
    // unnoticed without the isSymLink() test.
    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo::exists(keptFile));
    QCOMPARE(QDir(outside + QStringLiteral("/keep")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("file")});
}

void TestCommon::removalOfMissingFolderDoesNothing()
{
    // Stops before anything is created if something other than a folder stands at this path, which
    // is the helper's real location and not a scratch one.
    QVERIFY(!QFileInfo::exists(cacheFolderPath()) || QFileInfo(cacheFolderPath()).isDir());
    const QString path = cacheFolderPath();
    // Nested content makes the removal work down through folders; removing a single empty folder
    // would not be enough.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/Default/Cache")));
    QFile f(path + QStringLiteral("/Default/Cache/data_0"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    BorrarCacheActualizador();
    QVERIFY(!QFileInfo::exists(path));
    BorrarCacheActualizador(); // a second call finds nothing and must not fail
    QVERIFY(!QFileInfo::exists(path));
}

void TestCommon::browserFolderBesideWritableProgramsElseInUserCache_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<bool>("beside");
    QTest::newRow("a folder the user may write") << QString() << true;
    // No user may write into a folder that is not there, as into /usr/lib/delete-quorlen.
    QTest::newRow("a folder the user cannot write") << QStringLiteral("/nonexistent/delete-quorlen") << false;
}

void TestCommon::browserFolderBesideWritableProgramsElseInUserCache()
{
    QFETCH(QString, programFolder);
    QFETCH(bool, beside);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // An empty row value stands for the scratch folder, whose path is not known until the test
    // body runs.
    if (programFolder.isEmpty())
        programFolder = scratch.path();
    // The generic cache location does not include an application name, so the expected path adds
    // one: with a cache at ~/.cache it is ~/.cache/delete-quorlen/CustomCacheUpdate.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QCOMPARE(cacheFolderPathFor(programFolder),
             (beside ? programFolder : cache + QStringLiteral("/delete-quorlen")) +
                 QStringLiteral("/CustomCacheUpdate"));
}

void TestCommon::browserFolderHoldMakesPrivateParentsAndLeavesThem()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Neither "cache" nor "delete-quorlen" exists yet, so the hold has to create both on the way
    // to its folder.
    const QString path = scratch.filePath(QStringLiteral("cache/delete-quorlen/CustomCacheUpdate"));
    {
        // The inner block sets the hold's lifetime: its destructor runs at the closing brace, and
        // the checks after it see what it left.
        const BrowserDataFolder hold(path);
        for (const QString& parent : {scratch.filePath(QStringLiteral("cache")),
                                      scratch.filePath(QStringLiteral("cache/delete-quorlen"))}) {
            struct stat info = {};
            QVERIFY2(::stat(QFile::encodeName(parent).constData(), &info) == 0, qPrintable(parent));
            // The mask drops the file type bits and keeps the permissions. Folders made with mode
            // 0777 under a umask of 022 would show 0755 and fail here.
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
        }
        // Puts something inside the held folder, so the hold has to remove a folder that is not
        // empty when it ends.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/Default")));
    }
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QFileInfo(scratch.filePath(QStringLiteral("cache/delete-quorlen"))).isDir());
}

void TestCommon::closeChannelRunsHandlerBeforeReleasingAsker()
{
    // The serving ends live in child processes, as updaters do, so the asker's blocking wait is real;
    // every one of them is asked, not only the first found.
    std::array<QProcess, 3> servers;
    // Each child must report "listening" before the request is sent; a server not yet up would not
    // be found, and the count below would fall short of three.
    for (QProcess& server : servers) {
        ChildRole::prepare(server, "close-channel-server");
        server.start();
        QVERIFY(server.waitForReadyRead(10000));
        QCOMPARE(server.readLine().trimmed(), QByteArray("listening"));
    }

    // The result counts the servers that were asked and answered, so three servers under one title
    // must give 3.
    QCOMPARE(requestCloseByTitle(QStringLiteral("Test Channel Title"), 5000), int(servers.size()));
    for (QProcess& server : servers) {
        // The asker is released only after the handler ran: its mark is already there.
        QVERIFY(server.waitForReadyRead(5000) || server.bytesAvailable() > 0);
        QCOMPARE(server.readLine().trimmed(), QByteArray("close handled"));
        // The asker's wait handles events, so it may have seen the end already.
        QVERIFY(server.state() == QProcess::NotRunning || server.waitForFinished(5000));
        // Zero shows that the child left its event loop through quit() and did not crash or stop
        // early.
        QCOMPARE(server.exitCode(), 0);
    }
}

void TestCommon::closeChannelRefusesAnythingButClose()
{
    CloseChannelServer server(QStringLiteral("Refusing Title"));
    QVERIFY(server.isListening());
    // Attached before the client connects, so no signal can come too early to be counted.
    QSignalSpy requested(&server, &CloseChannelServer::closeRequested);
    QLocalSocket socket;
    socket.connectToServer(server.path());
    QVERIFY(socket.waitForConnected(2000));
    socket.write("quit!!\n");
    socket.flush();
    // The client never closes the socket itself, so the disconnection comes from the server. Both
    // ends live in this thread: the macro has to keep events running for the server to read the
    // line at all.
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(requested.count(), 0);
}

void TestCommon::closeRequestWithoutUpdaterReturnsAtOnce()
{
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(requestCloseByTitle(QStringLiteral("Nobody Serves This"), 3000), 0);
    // The request may wait up to 3000 ms, so finishing in under 2000 ms shows that it did not sit
    // out its timeout when nobody serves the title.
    QVERIFY(clock.elapsed() < 2000);
}

// The child-process side of closeChannelRunsHandlerBeforeReleasingAsker.
static int serveCloseChannel(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must be the same title that closeChannelRunsHandlerBeforeReleasingAsker asks for, or the
    // parent finds no server.
    CloseChannelServer server(QStringLiteral("Test Channel Title"));
    QObject::connect(&server, &CloseChannelServer::closeRequested, &app, [&app] {
        QThread::msleep(300); // a close path that takes a while
        QFile out;
        (void)out.open(stdout, QIODevice::WriteOnly);
        out.write("close handled\n");
        // The parent looks for this line as soon as its request returns, so it must leave the
        // buffer before the handler ends.
        out.flush();
        // Quits from a later turn of the event loop, so the handler returns first and the server
        // can still release the asker before the process ends.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    // Opening a QFile on stdout does not take ownership of it, so the handler above can open its
    // own and stdout remains usable.
    QFile out;
    (void)out.open(stdout, QIODevice::WriteOnly);
    // The parent compares this line with "listening", so a server that could not start shows up as
    // a clear mismatch and not as a timeout.
    out.write(server.isListening() ? "listening\n" : "failed\n");
    out.flush();
    return app.exec();
}

int main(int argc, char** argv)
{
    // Decided before the QApplication exists, because a process may have only one application
    // object and the child creates its own QCoreApplication.
    if (ChildRole::of(argc, argv) == "close-channel-server")
        return serveCloseChannel(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    TestCommon test;
    // qExec returns the number of failed tests, so the exit code is zero only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_common.moc"
