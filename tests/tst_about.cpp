// The About window: its texts at each showing, its links, what closes it, and its one size.
#include "cleaner/AboutWindow.h"
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/MainWindow.h"
#include "core/base/BuildSettings.h"
#include "core/base/VersionInfo.h"
#include "tests/support/Controls.h"
#include "tests/support/DesktopCapture.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Counts the window state changes that reach the watched object. The filter returns false, so the
// object still handles the event itself and the count does not alter the behaviour under test.
class StateChanges : public QObject
{
public:
    int seen = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            ++seen;
        return false;
    }
};

} // namespace

// QtTest runs the slots in turn, and one with a matching _data slot once per row of its table,
// with init() and cleanup() around each run. The tests that open the window modally arm a zero
// timer first and do their work inside it, because the call that opens the window returns only
// when it is closed.
class TestAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QApplication::setApplicationName(QStringLiteral("Delete Quorlen")); }
    void cleanup();

    void textsFilledAtEachShowing();
    void linksOpenTheirAddresses_data();
    void linksOpenTheirAddresses();
    void onlyEscapeAceptarAndCloseBoxClose_data();
    void onlyEscapeAceptarAndCloseBoxClose();
    void keyboardReachesLinksAndAceptar_data();
    void keyboardReachesLinksAndAceptar();
    void keepsItsOneSize_data();
    void keepsItsOneSize();
};

void TestAbout::cleanup()
{
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    // Closing one modal window may leave another beneath it active, so this goes on until none is
    // left.
    while (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
}

void TestAbout::textsFilledAtEachShowing()
{
    TForm2 form;
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Acerca de Delete Quorlen"));
    QCOMPARE(control<QLabel>(form, "Label8")->text(), QStringLiteral("Delete Quorlen"));
    QCOMPARE(control<QLabel>(form, "Label1")->text(), QStringLiteral("Delete Quorlen (64-bit Portable)"));
    QCOMPARE(control<QLabel>(form, "Label2")->text(),
             QStringLiteral("Versión v") + versionText(u"FileVersion"));
    QCOMPARE(control<QLabel>(form, "Label3")->text(), BuildSettings::authorship());
    QCOMPARE(control<QLabel>(form, "Label7")->text(), versionText(u"LegalCopyright"));
    form.hide();

    // What the window shows next time comes from the program, not from the last showing.
    const QString longTitle = QStringLiteral("Delete Quorlen con un título más largo");
    QApplication::setApplicationName(longTitle);
    control<QLabel>(form, "Label2")->setText(QStringLiteral("stale"));
    control<QLabel>(form, "Label7")->setText(QStringLiteral("stale"));
    form.show();
    QCOMPARE(control<QLabel>(form, "Label8")->text(), longTitle);
    QCOMPARE(control<QLabel>(form, "Label1")->text(), longTitle + QStringLiteral(" (64-bit Portable)"));
    QCOMPARE(control<QLabel>(form, "Label2")->text(),
             QStringLiteral("Versión v") + versionText(u"FileVersion"));
    QCOMPARE(control<QLabel>(form, "Label7")->text(), versionText(u"LegalCopyright"));
    // A longer title widens the label to the right of its fixed left edge, so none of it is cut.
    QCOMPARE(control<QLabel>(form, "Label8")->x(), 152);
    QVERIFY(control<QLabel>(form, "Label8")->width() > 120);
    QVERIFY(control<QLabel>(form, "Label8")->width() >=
            control<QLabel>(form, "Label8")->fontMetrics().horizontalAdvance(longTitle));
    // The window grows around it rather than cut it, and keeps the design's height.
    QVERIFY(control<QLabel>(form, "Label8")->geometry().right() < form.width());
    QCOMPARE(form.height(), 259);
    QApplication::setApplicationName(QStringLiteral("Delete Quorlen"));
    form.hide();
    form.show();
    QCOMPARE(form.size(), QSize(425, 259));
}

void TestAbout::linksOpenTheirAddresses_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("address");
    QTest::newRow("contact: a new e-mail")
        << QStringLiteral("Label4") << QStringLiteral("mailto:") + BuildSettings::makerContact();
    QTest::newRow("site: its home, no path") << QStringLiteral("Label5") << BuildSettings::makerSite();
    QTest::newRow("problem report form")
        << QStringLiteral("Label6")
        << BuildSettings::makerSite() +
               QStringLiteral("/contact-form-7-id128-titleformulario-de-contacto-1brantavel/");
}

// Tries each link with the mouse and then through the accessibility interface, and expects the
// same single address from both.
void TestAbout::linksOpenTheirAddresses()
{
    QFETCH(QString, label);
    QFETCH(QString, address);
    TForm2 form;
    form.show();
    auto* link = form.findChild<QLabel*>(label);
    QVERIFY(link);
    DesktopCapture capture;
    // The right button goes first, while the record is still empty, so an address it opened could
    // not pass for the left button's.
    QTest::mouseClick(link, Qt::RightButton);
    QCOMPARE(capture.openedUrls, QList<QUrl>());
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(capture.openedUrls, QList<QUrl>{QUrl(address)});
    // Following a link leaves the window open.
    QVERIFY(form.isVisible());

    // A screen reader meets it as a link, named by its text, and can press it; other labels stay text.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(link);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Link);
    QCOMPARE(accessible->text(QAccessible::Name), link->text());
    QAccessibleActionInterface* actions = accessible->actionInterface();
    QVERIFY(actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Emptied so that the list afterwards holds just what the press action opened; otherwise the
    // click's address would still be in it and the comparison would find two.
    capture.clear();
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(capture.openedUrls, QList<QUrl>{QUrl(address)});
    QCOMPARE(QAccessible::queryAccessibleInterface(control<QLabel>(form, "Label1"))->role(),
             QAccessible::StaticText);
}

// The rows with a key use `key` and `modifiers`; the last two act with the mouse or by close() and
// leave them at zero and none. Return and Space are expected to do nothing here because they go to
// the window itself; sent to the focused Aceptar button they do close it, as
// keyboardReachesLinksAndAceptar() checks.
void TestAbout::onlyEscapeAceptarAndCloseBoxClose_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("closes");
    const int none = int(Qt::NoModifier);
    QTest::newRow("Escape") << QStringLiteral("key") << int(Qt::Key_Escape) << none << true;
    QTest::newRow("Shift+Escape") << QStringLiteral("key") << int(Qt::Key_Escape) << int(Qt::ShiftModifier)
                                  << true;
    QTest::newRow("Ctrl+Alt+Escape") << QStringLiteral("key") << int(Qt::Key_Escape)
                                     << int(Qt::ControlModifier | Qt::AltModifier) << true;
    QTest::newRow("Return") << QStringLiteral("key") << int(Qt::Key_Return) << none << false;
    QTest::newRow("keypad Enter") << QStringLiteral("key") << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                  << false;
    QTest::newRow("Space") << QStringLiteral("key") << int(Qt::Key_Space) << none << false;
    QTest::newRow("A") << QStringLiteral("key") << int(Qt::Key_A) << none << false;
    QTest::newRow("Ctrl+W") << QStringLiteral("key") << int(Qt::Key_W) << int(Qt::ControlModifier) << false;
    QTest::newRow("F1") << QStringLiteral("key") << int(Qt::Key_F1) << none << false;
    QTest::newRow("Aceptar") << QStringLiteral("Aceptar") << 0 << none << true;
    QTest::newRow("close box") << QStringLiteral("close box") << 0 << none << true;
}

// The window is shown as the Help menu shows it, modally; whatever the action left open is closed
// afterwards, so the modal display always ends.
void TestAbout::onlyEscapeAceptarAndCloseBoxClose()
{
    QFETCH(QString, action);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, closes);

    TForm1 mainWindow;
    TForm2 about;
    // Hands the main window this test's own instance, so the menu handler shows the object that
    // the checks below look at.
    mainWindow.setAboutWindow(&about);

    QWidget* shownModally = nullptr;
    bool closedByAction = false;
    QTimer act;
    act.setSingleShot(true);
    // The results are only noted in here and compared after the window has closed: a failed
    // QCOMPARE would leave just this lambda, skip the closing step and keep the modal loop
    // running.
    connect(&act, &QTimer::timeout, this, [&] {
        shownModally = QApplication::activeModalWidget();
        if (action == QLatin1StringView("key"))
            QTest::keyClick(&about, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        else if (action == QLatin1StringView("Aceptar"))
            QTest::mouseClick(control<ColorSpeedButton>(about, "Button1"), Qt::LeftButton);
        else
            about.close();
        // Read before the reject() below, which would make each row look closed by its action.
        closedByAction = !about.isVisible();
        if (about.isVisible())
            about.reject();
    });
    // Due at once, but it can fire only when an event loop runs, which is the one the modal window
    // starts in the next call. Armed after that call, it would come too late to close the window.
    act.start(0);
    mainWindow.AcercadeClick();

    QCOMPARE(shownModally, &about);
    QCOMPARE(closedByAction, closes);
    QVERIFY(!about.isVisible());
    // Holds for the Aceptar row too: the button closes the window without accepting it.
    QCOMPARE(about.result(), int(QDialog::Rejected));
}

// Pairs two keys with four controls, eight rows in all. The three links expect their address and
// the button expects the window to close.
void TestAbout::keyboardReachesLinksAndAceptar_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("opened"); // empty: the window closes instead
    const QString report = BuildSettings::problemReportPage();
    for (const auto& [keyName, key] :
         {std::pair{"Return", Qt::Key_Return}, std::pair{"Space", Qt::Key_Space}}) {
        QTest::addRow("mail link, %s", keyName) << QStringLiteral("Label4") << int(key)
                                                << QStringLiteral("mailto:") + BuildSettings::makerContact();
        QTest::addRow("site link, %s", keyName)
            << QStringLiteral("Label5") << int(key) << BuildSettings::makerSite();
        QTest::addRow("report link, %s", keyName) << QStringLiteral("Label6") << int(key) << report;
        QTest::addRow("Aceptar, %s", keyName) << QStringLiteral("Button1") << int(key) << QString();
    }
}

// Tab goes from the window to each control in turn, with a visible mark, and the key presses it.
void TestAbout::keyboardReachesLinksAndAceptar()
{
    // This local name hides the control<>() helper within the test, so the controls are found
    // through the focus widget's object name.
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QString, opened);
    DesktopCapture desktop;
    TForm1 mainWindow;
    TForm2 about;
    mainWindow.setAboutWindow(&about);

    bool activated = false;
    QString focusedAtFirst;
    bool reached = false;
    bool markShown = false;
    bool closedByKey = false;
    QTimer act;
    act.setSingleShot(true);
    connect(&act, &QTimer::timeout, this, [&] {
        // Keyboard focus belongs to the active window, so the Tab presses have to wait for
        // activation. The outcome is kept and checked after the window has closed.
        activated = QTest::qWaitForWindowActive(&about);
        focusedAtFirst = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        // Stops at the wanted control, or after eight presses: Tab goes round in a circle, and a
        // control it cannot reach must fail the test, not hang it.
        for (int presses = 0; presses < 8 && !reached; ++presses) {
            // The key goes to whatever holds the focus now, as it would from a real keyboard, or
            // to the window if nothing does.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &about, Qt::Key_Tab);
            reached = QApplication::focusWidget() && QApplication::focusWidget()->objectName() == control;
        }
        if (reached) {
            QWidget* focused = QApplication::focusWidget();
            // Two pictures of the same control, with and without the focus, have to differ; that
            // shows there is a visible mark without saying what it looks like.
            const QImage withFocus = focused->grab().toImage();
            focused->clearFocus();
            markShown = focused->grab().toImage() != withFocus;
            // Focus is given back before the key is sent, so the control is pressed in the state
            // in which Tab left it.
            focused->setFocus(Qt::TabFocusReason);
            QTest::keyClick(focused, Qt::Key(key));
        }
        // Noted before the window is closed by force, as the link rows expect it to be still open
        // here.
        closedByKey = !about.isVisible();
        if (about.isVisible())
            about.reject();
    });
    act.start(0);
    mainWindow.AcercadeClick();

    QVERIFY(activated); // the window then holds the keyboard
    QCOMPARE(focusedAtFirst, QStringLiteral("Form2"));
    QVERIFY(reached);
    QVERIFY(markShown);
    QCOMPARE(closedByKey, opened.isEmpty());
    // Compares the whole list, so a key that opened an address twice fails, and so does a button
    // that opened one.
    QCOMPARE(desktop.openedUrls, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
}

void TestAbout::keepsItsOneSize_data()
{
    QTest::addColumn<Qt::WindowState>("asked");
    QTest::newRow("maximised") << Qt::WindowMaximized;
    QTest::newRow("full screen") << Qt::WindowFullScreen;
}

// Nothing in its hints offers resizing or maximising, and a decoration that offers it regardless
// changes nothing.
void TestAbout::keepsItsOneSize()
{
    QFETCH(Qt::WindowState, asked);
    TForm2 about;
    const Qt::WindowFlags flags = about.windowFlags();
    QVERIFY(!(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    // Equal limits leave a window manager no room to resize it.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    about.show();
    // Taken once the window is shown, since this is the size that has to survive the request.
    const QSize size = about.size();
    StateChanges changes;
    // Installed after show(), so state changes that showing delivered directly are not counted.
    about.installEventFilter(&changes);
    // As a decoration asks it: of the window, not of the widget.
    about.windowHandle()->setWindowStates(asked);
    // Waits until the request has really reached the widget. Without this the two checks below
    // could pass simply because nothing had happened yet. More than one event is accepted, as
    // undoing the state can raise another.
    QTRY_VERIFY(changes.seen > 0);
    QCOMPARE(about.windowState(), Qt::WindowNoState);
    QCOMPARE(about.size(), size);
}

// Supplies main() with a QApplication and runs the slots. The moc output is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
