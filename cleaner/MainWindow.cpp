#include "cleaner/MainWindow.h"

#include "cleaner/AdminRetryDialogs.h"
#include "cleaner/ColorSpeedButton.h"
#include "cleaner/FailureBox.h"
#include "cleaner/FontFit.h"
#include "cleaner/ListAdding.h"
#include "cleaner/ListLook.h"
#include "cleaner/PathChooser.h"
#include "cleaner/PreviewWindow.h"
#include "cleaner/ScreenFit.h"
#include "cleaner/UpdaterProcesses.h"
#include "cleaner/WindowPolicy.h"
#include "cleaner/WindowRun.h"
#include "common/CacheFolder.h"
#include "common/Desktop.h"
#include "common/Dialogs.h"
#include "common/GuardedHandler.h"
#include "common/Palette.h"
#include "core/base/BuildSettings.h"
#include "core/base/Clock.h"
#include "core/base/SelfHash.h"
#include "core/base/SharedNames.h"
#include "core/base/TextUtils.h"
#include "core/base/VersionInfo.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/RunWording.h"
#include "core/listfile/ListLock.h"
#include "core/listfile/PathList.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

constexpr QSize designClientSize(886, 495);

ColorSpeedButton::Palette mainButtonPalette(bool whiteWhenDisabled)
{
    const QColor disabledFace = whiteWhenDisabled ? QColor(Qt::white) : QColor(0xCC, 0xCC, 0xCC);
    return ColorSpeedButton::mainWindowPalette(disabledFace);
}

// What a run of "Eliminar todo" gathers for its summary. The worker writes it and the window reads it
// once the worker has ended; only `quiet` is set by the window while the worker runs.
struct RunReport
{
    DeletionEngine::Summary summary;
    QStringList failures;           // each with its reasons, for the summary's details
    admin::RetryList forAdmin;      // the failures root would get further with
    std::atomic<bool> quiet{false}; // "Omitir el resto": no more boxes for this run
};

// The path list, the one way it is read: the lines exactly as typed. toPlainText() would turn a
// no-break space into a plain one, and so name another path.
QStringList listLines(const QPlainTextEdit* box)
{
    return textLines(box->document()->toRawText());
}

} // namespace

QString TForm1::instructionText()
{
    return QStringLiteral(
        u"— Para añadir Carpetas y Archivos, debes introducir en \"Carpetas y Archivos a eliminar\" las "
        u"rutas a "
        u"las Carpetas y a los Archivos a borrar. Para ello, pulse en el menú \"Archivo\" y luego en "
        u"\"Configuración\" o en el botón \"Configuración\".\r\n"
        u"— Se debe colocar cada Carpeta o Archivo en líneas separadas.\r\n"
        u"— Mientras edita la lista, \"Añadir carpeta…\" (Ctrl+Mayús+O) y \"Añadir archivo…\" (Ctrl+O) "
        u"añaden rutas desde el selector de archivos, y las Carpetas y Archivos arrastrados desde el "
        u"gestor de archivos se añaden al final de la lista.\r\n"
        u"— A continuación, pulse en el menú \"Archivo\" y luego en \"Guardar\" o en el botón \"Guardar\". "
        u"La "
        u"próxima vez que ejecute Delete Quorlen ya tendrá las Carpetas y Archivos cargados.\r\n"
        u"— Listo, ahora solo queda pulsar en el botón \"Eliminar todo\".\r\n"
        u"\r\n"
        u"* Asegúrate de introducir rutas correctas de Carpetas o Archivos.");
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(SharedNames::cleanerTitle());
    buildControls();
    buildMenus();

    // No update question comes over a box of the cleaner's own: the updaters wait until it is gone.
    setBoxesOnScreenHandler([](bool onScreen) { holdUpdateChecks(UpdateHold::Box, onScreen); });

    FormCreate();
}

// A window that goes while its run or preview holds the checks lets them go.
TForm1::~TForm1()
{
    holdChecksForTheRun(false);
}

void TForm1::holdChecksForTheRun(bool hold)
{
    if (std::exchange(m_checksHeld, hold) != hold)
        holdUpdateChecks(UpdateHold::Run, hold);
}

void TForm1::buildControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setMinimumSize(designClientSize);
    setCentralWidget(m_client);
    // Text and background together, in the window, its menus and its tooltips: a dark desktop
    // scheme keeps its own text colours out of the design's white.
    DesignPalette::apply(this);

    APPs = new QLabel(QStringLiteral("Carpetas y Archivos a eliminar:"), m_client);
    APPs->setObjectName(QStringLiteral("APPs"));
    QFont bold = APPs->font();
    bold.setBold(true);
    APPs->setFont(bold);

    m_editing = new QLabel(QStringLiteral("Editando la lista"), m_client);
    m_editing->setObjectName(QStringLiteral("EditingList"));
    m_editing->setFont(bold);
    m_editing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_editing->setVisible(false);
    m_pathCount = new QLabel(m_client);
    m_pathCount->setObjectName(QStringLiteral("PathCount"));
    m_pathCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    ACParaBorrar = new QPlainTextEdit;
    ACParaBorrar->setObjectName(QStringLiteral("ACParaBorrar"));
    ACParaBorrar->setLineWrapMode(QPlainTextEdit::NoWrap);
    ACParaBorrar->setToolTip(QStringLiteral("Introducir rutas correctas de Carpetas o Archivos a eliminar"));
    ACParaBorrar->setAccessibleName(APPs->text());
    // Tab leaves the list for the buttons, as in every other control; a path holds no tab anyway.
    ACParaBorrar->setTabChangesFocus(true);
    // The design disables the box in view mode; here it stays enabled and read only, since a
    // disabled box cannot even scroll, so the user could not read what "Eliminar todo" deletes.
    m_listFrame = framedList(ACParaBorrar, m_client);
    m_listFrame->setObjectName(QStringLiteral("ListFrame"));
    showListMode(ACParaBorrar, m_listFrame, false);
    APPs->setBuddy(ACParaBorrar);
    new ListDropTarget(ACParaBorrar);
    m_paths = new PathCounter(ACParaBorrar->document());
    connect(m_paths, &PathCounter::changed, this, &TForm1::showPathCount);

    RutasABorrar = new QLabel(instructionText(), m_client);
    RutasABorrar->setObjectName(QStringLiteral("RutasABorrar"));
    RutasABorrar->setWordWrap(true);
    RutasABorrar->setTextFormat(Qt::PlainText);
    RutasABorrar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    RutasABorrar->setAutoFillBackground(true);
    QFont italic = RutasABorrar->font();
    italic.setItalic(true);
    RutasABorrar->setFont(italic);

    m_addFolder =
        new ColorSpeedButton(QStringLiteral("Añadir &carpeta…"), mainButtonPalette(false), m_client);
    m_addFolder->setObjectName(QStringLiteral("AddFolder"));
    m_addFolder->setVisible(false);
    m_addFiles = new ColorSpeedButton(QStringLiteral("Añadir a&rchivo…"), mainButtonPalette(false), m_client);
    m_addFiles->setObjectName(QStringLiteral("AddFiles"));
    m_addFiles->setVisible(false);

    Salir = new ColorSpeedButton(QStringLiteral("Salir"), mainButtonPalette(false), m_client);
    Salir->setObjectName(QStringLiteral("Salir"));
    Borrar = new ColorSpeedButton(QStringLiteral("Eliminar todo"), mainButtonPalette(true), m_client);
    Borrar->setObjectName(QStringLiteral("Borrar"));
    Configuracion = new ColorSpeedButton(QStringLiteral("Configuración"), mainButtonPalette(false), m_client);
    Configuracion->setObjectName(QStringLiteral("Configuracion"));
    Guardar = new ColorSpeedButton(QStringLiteral("Guardar"), mainButtonPalette(false), m_client);
    Guardar->setObjectName(QStringLiteral("Guardar"));
    Guardar->setVisible(false);

    // Tab goes through the list, then the buttons from left to right.
    setTabOrder(ACParaBorrar, m_addFolder);
    setTabOrder(m_addFolder, m_addFiles);
    setTabOrder(m_addFiles, Salir);
    setTabOrder(Salir, Borrar);
    setTabOrder(Borrar, Configuracion);
    setTabOrder(Configuracion, Guardar);
    // The background never takes the keyboard from a control.
    m_client->setFocusPolicy(Qt::NoFocus);

    connect(Salir, &QPushButton::clicked, this, &TForm1::SalirClick);
    connect(Borrar, &QPushButton::clicked, this, &TForm1::BorrarClick);
    connect(Configuracion, &QPushButton::clicked, this, &TForm1::ConfiguracionClick);
    connect(Guardar, &QPushButton::clicked, this, &TForm1::GuardarClick);
    connect(m_addFolder, &QPushButton::clicked, this, [this] { addChosen(ChosenKind::Folder); });
    connect(m_addFiles, &QPushButton::clicked, this, [this] { addChosen(ChosenKind::Files); });

    m_client->installEventFilter(this);
    m_client->resize(designClientSize);
    showPathCount();
}

void TForm1::buildMenus()
{
    const auto addItem = [](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1StringView(name));
        action->setShortcut(key);
        return action;
    };

    // The underlined letters open the menus and take their items from the keyboard; the texts shown
    // are the same.
    MenuPrincipal = menuBar()->addMenu(QStringLiteral("&Archivo"));
    MenuPrincipal->setObjectName(QStringLiteral("MenuPrincipal"));
    MenuConfi = addItem(MenuPrincipal, "MenuConfi", QStringLiteral("&Configuración"), {});
    MenuGurdar = addItem(MenuPrincipal, "MenuGurdar", QStringLiteral("&Guardar"), {});
    MenuGurdar->setVisible(false);
    m_addFolderItem = addItem(MenuPrincipal, "AddFolderItem", QStringLiteral("Añadir &carpeta…"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    m_addFolderItem->setVisible(false);
    m_addFilesItem = addItem(MenuPrincipal, "AddFilesItem", QStringLiteral("Añadir a&rchivo…"),
                             QKeySequence(Qt::CTRL | Qt::Key_O));
    m_addFilesItem->setVisible(false);
    VistaPrevia = addItem(MenuPrincipal, "VistaPrevia", QStringLiteral("&Vista previa"),
                          QKeySequence(Qt::CTRL | Qt::Key_P));
    MenuPrincipal->addSeparator()->setObjectName(QStringLiteral("Separator1"));
    SalirAPP = addItem(MenuPrincipal, "SalirAPP", QStringLiteral("&Salir"), {});

    Ayuda = menuBar()->addMenu(QStringLiteral("A&yuda"));
    Ayuda->setObjectName(QStringLiteral("Ayuda"));
    // Hidden and without a handler: F5 does nothing.
    IrAAyuda = addItem(Ayuda, "IrAAyuda", QStringLiteral("Ayuda"), Qt::Key_F5);
    IrAAyuda->setVisible(false);
    BuscarActualizacion =
        addItem(Ayuda, "BuscarActualizacion", QStringLiteral("&Buscar actualización"), Qt::Key_F2);
    ComprobarSHA256 = addItem(Ayuda, "ComprobarSHA256", QStringLiteral("Ver &análisis viral"), Qt::Key_F3);
    ReportarProblema = addItem(Ayuda, "ReportarProblema", QStringLiteral("&Reportar problema"), Qt::Key_F4);
    Ayuda->addSeparator()->setObjectName(QStringLiteral("Separator2"));
    Acercade = addItem(Ayuda, "Acercade", QStringLiteral("Acerca &de ..."), Qt::Key_F1);

    // F10 and a lone Alt open the menu bar, as on the common desktops, whatever the widget style does.
    auto* openMenus = new QAction(this);
    openMenus->setObjectName(QStringLiteral("AbrirMenu"));
    openMenus->setShortcut(Qt::Key_F10);
    addAction(openMenus);
    connect(openMenus, &QAction::triggered, this, &TForm1::openMenuBar);

    // The item under the keyboard is marked whatever opened the bar; a lone Alt leaves no menu open,
    // and the style's own mark shows only while one is.
    // A style sheet draws the bar from the application's palette, a dark scheme's included, so its
    // colours are set here, text and background together.
    menuBar()->setStyleSheet(
        QStringLiteral("QMenuBar { background-color: white; color: %1; }"
                       "QMenuBar::item { background-color: white; color: %1; padding: 2px 6px;"
                       " border: 1px solid transparent; }"
                       "QMenuBar::item:selected, QMenuBar::item:pressed { background-color: #E5F1FB;"
                       " border: 1px solid #0078D7; }")
            .arg(DesignPalette::navy().name()));
    menuBar()->installEventFilter(this);
    DesignPalette::apply(this);
    for (QMenu* menu : {MenuPrincipal, Ayuda}) {
        menu->installEventFilter(this);
        connect(menu, &QMenu::aboutToShow, this, [this] {
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus != menuBar() && focus->window() == this)
                m_focusBeforeMenu = focus;
        });
    }

    connect(MenuConfi, &QAction::triggered, this, &TForm1::ConfiguracionClick);
    connect(MenuGurdar, &QAction::triggered, this, &TForm1::GuardarClick);
    connect(m_addFolderItem, &QAction::triggered, this, [this] { addChosen(ChosenKind::Folder); });
    connect(m_addFilesItem, &QAction::triggered, this, [this] { addChosen(ChosenKind::Files); });
    connect(VistaPrevia, &QAction::triggered, this, &TForm1::VistaPreviaClick);
    connect(SalirAPP, &QAction::triggered, this, &TForm1::SalirClick);
    connect(BuscarActualizacion, &QAction::triggered, this, &TForm1::BuscarActualizacionClick);
    connect(ComprobarSHA256, &QAction::triggered, this, &TForm1::ComprobarSHA256Click);
    connect(ReportarProblema, &QAction::triggered, this, &TForm1::ReportarProblemaClick);
    connect(Acercade, &QAction::triggered, this, &TForm1::AcercadeClick);
}

// Anchoring of the layout: the list follows all four edges, the instruction text keeps its height
// above the buttons, and the buttons keep their left, centre and right places at the bottom. Every
// height and width is the design's unless the text of the day needs more, and the instruction text
// and the margins give way where the window is smaller than the design.
void TForm1::layoutControls()
{
    constexpr int margin = 12;
    constexpr int designGap = 56;
    const int w = m_client->width();
    const int h = m_client->height();
    const auto needed = [](std::initializer_list<const QWidget*> controls, QSize least) {
        for (const QWidget* control : controls)
            least = least.expandedTo(control->sizeHint());
        return least;
    };

    const int headingHeight = needed({APPs, m_pathCount, m_editing}, {0, 17}).height();
    const int countWidth = m_pathCount->sizeHint().width();
    const int editingWidth = m_editing->isVisible() ? m_editing->sizeHint().width() + margin : 0;
    APPs->setGeometry(margin, 9, w - 2 * margin - countWidth - editingWidth - margin, headingHeight);
    m_pathCount->setGeometry(w - margin - countWidth, 9, countWidth, headingHeight);
    m_editing->setGeometry(w - margin - countWidth - editingWidth, 9, editingWidth - margin, headingHeight);

    const QSize button = needed({Salir, Borrar, Configuracion, Guardar}, {100, 25});
    const int buttonTop = h - margin - button.height();
    int side = 237;
    if (2 * side + 3 * button.width() + 2 * margin > w)
        side = std::max(margin, (w - 3 * button.width() - 2 * designGap) / 2);
    if (2 * side + 3 * button.width() + 2 * margin > w)
        side = margin;
    Salir->setGeometry(side, buttonTop, button.width(), button.height());
    Borrar->setGeometry((w - button.width()) / 2, buttonTop, button.width(), button.height());
    Configuracion->setGeometry(w - side - button.width(), buttonTop, button.width(), button.height());
    Guardar->setGeometry(w - side - button.width(), buttonTop, button.width(), button.height());

    // The list keeps room for a few lines; the instruction text takes what is left of its height.
    const int listTop = 9 + headingHeight + 1;
    const int fewLines = 4 * ACParaBorrar->fontMetrics().lineSpacing() + 8;
    const QSize add = needed({m_addFolder, m_addFiles}, {100, 25});
    const int addRow = m_addFolder->isVisible() ? add.height() + margin : 0;
    const int instructionBottom = buttonTop - margin;
    // The design's height, or more where the text does not fit it in the window's own font.
    const int instructionHeight =
        std::clamp(instructionBottom - margin - listTop - fewLines - addRow - margin, 0,
                   std::max(160, instructionsNeed(w - 2 * margin)));
    RutasABorrar->setGeometry(margin, instructionBottom - instructionHeight, w - 2 * margin,
                              instructionHeight);
    const int listBottom = instructionBottom - instructionHeight - margin - addRow;
    m_listFrame->setGeometry(margin, listTop, w - 2 * margin, listBottom - listTop);
    const int addWidth = m_addFolder->sizeHint().width();
    m_addFolder->setGeometry(margin, listBottom + margin, std::max(addWidth, 100), add.height());
    m_addFiles->setGeometry(m_addFolder->geometry().right() + 1 + margin, listBottom + margin,
                            std::max(m_addFiles->sizeHint().width(), 100), add.height());

    QFont fitted = RutasABorrar->font();
    fitted.setPointSize(fittedPointSize(fitted, RutasABorrar->text(), RutasABorrar->size()));
    RutasABorrar->setFont(fitted);
}

// The height the instruction text needs at the window's own font: the fitted font is never smaller.
int TForm1::instructionsNeed(int width) const
{
    QFont italic = font();
    italic.setItalic(true);
    return QFontMetrics(italic)
        .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, RutasABorrar->text())
        .height();
}

// The least height that shows every control whole, the instruction text in the window's font and a
// few lines of the list, edit mode's buttons included.
int TForm1::contentsNeed(int width) const
{
    constexpr int margin = 12;
    int heading = 17;
    for (const QWidget* label : {static_cast<const QWidget*>(APPs), static_cast<const QWidget*>(m_pathCount)})
        heading = std::max(heading, label->sizeHint().height());
    int buttons = 25;
    for (const QWidget* button : {Salir, Borrar, Configuracion, Guardar, m_addFolder, m_addFiles})
        buttons = std::max(buttons, button->sizeHint().height());
    const int fewLines = 4 * ACParaBorrar->fontMetrics().lineSpacing() + 8;
    return 9 + heading + 1 + fewLines + margin + buttons + margin + instructionsNeed(width - 2 * margin) +
           margin + buttons + margin;
}

// A screen too small for the window in the font of the day (a large scale, a large font) gets the
// window at the size it has room for, its contents scrolling inside it.
void TForm1::fitScreen()
{
    const QSize menus(0, menuBar()->sizeHint().height());
    const QSize room = fittedToScreen(designClientSize + menus, this) - menus;
    m_client->setMinimumSize(room);
    const int need = contentsNeed(room.width());
    if (need > room.height() && !m_scroller) {
        m_scroller = new QScrollArea(this);
        m_scroller->setObjectName(QStringLiteral("ClientScroller"));
        m_scroller->setFrameShape(QFrame::NoFrame);
        m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroller->setWidgetResizable(true);
        m_scroller->setFocusPolicy(Qt::NoFocus);
        m_client->setMinimumSize(room.width() - m_scroller->verticalScrollBar()->sizeHint().width(), need);
        takeCentralWidget();
        m_scroller->setWidget(m_client);
        setCentralWidget(m_scroller);
        m_scroller->setMinimumSize(room);
        m_scroller->setMaximumHeight(room.height());
    }
    placeOnScreen(this);
}

void TForm1::showPathCount()
{
    const int width = m_pathCount->sizeHint().width();
    m_pathCount->setText(pathCountText(m_paths->paths()));
    // The count's room follows its digits.
    if (m_pathCount->sizeHint().width() != width || m_pathCount->width() == 0)
        layoutControls();
}

void TForm1::addChosen(ChosenKind kind)
{
    if (ACParaBorrar->isReadOnly())
        return;
    const QStringList chosen = choosePaths(this, kind);
    ListAdding::addToList(ACParaBorrar, ListAdding::fromPaths(chosen));
    ACParaBorrar->setFocus(Qt::OtherFocusReason);
}

// The list can be read in both modes; only edit mode shows how to fill it, and says it is on.
void TForm1::showEditing(bool editing)
{
    showListMode(ACParaBorrar, m_listFrame, editing);
    m_editing->setVisible(editing);
    m_addFolder->setVisible(editing);
    m_addFiles->setVisible(editing);
    m_addFolderItem->setVisible(editing);
    m_addFilesItem->setVisible(editing);
    layoutControls();
    // Once laid out again, from the top: the heading says the list is being edited, and the list,
    // where the keyboard goes, and the buttons that fill it follow.
    if (m_scroller && editing)
        QMetaObject::invokeMethod(
            this, [this] { m_scroller->verticalScrollBar()->setValue(0); }, Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize)
        layoutControls();
    // Escape in a menu or the bar: once the menus have taken it, the keyboard goes back to the window.
    if (!m_givingKeyboardBack && (watched == menuBar() || watched == MenuPrincipal || watched == Ayuda) &&
        event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        QMetaObject::invokeMethod(this, &TForm1::giveKeyboardBack, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

// Qt's bar stays active after Escape closes one of its menus, holding the keyboard with nothing
// to say so, and when the menu was opened by its letter it does not know where the keyboard was.
void TForm1::giveKeyboardBack()
{
    if (QApplication::activePopupWidget())
        return;
    if (menuBar()->activeAction() || menuBar()->hasFocus()) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        m_givingKeyboardBack = true; // this Escape is the window's own, not one to answer again
        QApplication::sendEvent(menuBar(), &escape);
        m_givingKeyboardBack = false;
    }
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == menuBar()) {
        focusBackOn(m_focusBeforeMenu.data(), Qt::MenuBarFocusReason);
    }
    m_focusBeforeMenu = nullptr;
}

// The keyboard goes back where it was, unless that control can no longer take it.
void TForm1::focusBackOn(QWidget* control, Qt::FocusReason reason)
{
    QWidget* back = control;
    if (!back || !back->isEnabled() || !back->isVisible())
        back = firstFocus();
    back->setFocus(reason);
}

// Where the keyboard goes when nothing else says: the list while it can be edited, otherwise
// "Configuración", which changes nothing by itself; a stray Return at start must never delete the
// list.
QWidget* TForm1::firstFocus() const
{
    if (!ACParaBorrar->isReadOnly())
        return ACParaBorrar;
    if (Configuracion->isVisible() && Configuracion->isEnabled())
        return Configuracion;
    return Borrar->isEnabled() ? static_cast<QWidget*>(Borrar) : Salir;
}

void TForm1::FormCreate()
{
    m_listFileName = SharedNames::listFileName();
    runGuarded([this] { CargarLista(m_listFileName); });
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        firstFocus()->setFocus(Qt::OtherFocusReason);
    }
}

void TForm1::FormShow()
{
    // The design's size where the screen has room for it; on a small screen or at a large scale the
    // window gives way to it, whole and on screen.
    fitScreen();
    BorrarCacheActualizador();
    // A blocking pause on purpose: the splash stays on screen a moment before the window appears,
    // and the program has always started this way.
    Clock::current().pause(std::chrono::milliseconds(1000));
    setWindowTitle(QApplication::applicationName() + QStringLiteral(" v") + versionText(u"FileVersion"));
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TForm1::FormActivate()
{
    startAutomaticCheck();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    FormKeyDown(event);
    QMainWindow::keyPressEvent(event);
}

void TForm1::FormKeyDown(QKeyEvent* event)
{
    // Keys the focused control did not take bubble up here; a button passes Escape on, but the list
    // being edited keeps it, so Escape typed in the list never closes the program.
    if (event->key() == Qt::Key_Escape &&
        (QApplication::focusWidget() != ACParaBorrar || ACParaBorrar->isReadOnly()))
        SalirClick();
}

void TForm1::SalirClick()
{
    close();
}

void TForm1::closeWithoutAsking()
{
    letUpdateChecksGo();
    dismissOpenBoxes();
    if (m_run)
        m_run->abandon();
    m_listFileName = SharedNames::listFileName();
    try {
        GuardarLista(m_listFileName);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    endUpdateChecks();
    m_closingWithoutAsking = true;
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_closingWithoutAsking) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // Leaving in the middle of a run stops it first; what it would still show is not shown.
    if (m_run)
        m_run->abandon();
    if (!FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

// Closing the updaters and removing their folder runs twice on the way out, after the question and
// again after the save, as it always has: an updater started in between (a box on the way hands the
// focus back to the window, which starts one) is closed as well, and a removal that finds nothing
// does nothing.
bool TForm1::FormCloseQuery()
{
    if (!confirmClose())
        return false;
    endUpdateChecks();
    return true;
}

bool TForm1::FormClose()
{
    m_listFileName = SharedNames::listFileName();
    if (!saveListBeforeClosing(m_listFileName, [this] { GuardarLista(m_listFileName); }))
        return false;
    endUpdateChecks();
    return true;
}

void TForm1::CargarLista(const QString& fileName)
{
    // Polished first: the style sheet's font reaches the document when the box is polished, which
    // lays out every line again, so it had better come while there are none.
    ACParaBorrar->ensurePolished();
    // The document's own setPlainText: the box's would also give every line the caret's character
    // format, which in a plain list is the default one anyway, at a cost that grows with the list.
    QTextDocument* list = ACParaBorrar->document();
    list->setPlainText(PathList::load(fileName).join(u'\n'));
    list->setModified(false);
}

void TForm1::GuardarLista(const QString& fileName)
{
    PathList::save(fileName, listLines(ACParaBorrar));
}

void TForm1::ConfiguracionClick()
{
    Configuracion->setVisible(false);
    showEditing(true);
    Guardar->setVisible(true);
    Borrar->setEnabled(false);
    MenuConfi->setVisible(false);
    MenuGurdar->setVisible(true);
    VistaPrevia->setEnabled(false);
    if (!isActiveWindow())
        activateWindow();
    QTextCursor caret = ACParaBorrar->textCursor();
    caret.movePosition(QTextCursor::End);
    ACParaBorrar->setTextCursor(caret);
    ACParaBorrar->setFocus(Qt::OtherFocusReason);
}

void TForm1::GuardarClick()
{
    Configuracion->setVisible(true);
    showEditing(false);
    Guardar->setVisible(false);
    Borrar->setEnabled(true);
    MenuConfi->setVisible(true);
    MenuGurdar->setVisible(false);
    VistaPrevia->setEnabled(true);
    keepListAsSaved(*ACParaBorrar->document());
    ACParaBorrar->moveCursor(QTextCursor::Start);
    // The button that took Guardar's place: a Return typed after saving must never run the list.
    Configuracion->setFocus(Qt::OtherFocusReason);
    m_listFileName = SharedNames::listFileName();
    runGuarded([this] { GuardarLista(m_listFileName); });
}

void TForm1::BorrarClick()
{
    EliminarRutas(ACParaBorrar);
}

void TForm1::BuscarActualizacionClick()
{
    startRequestedCheck();
}

void TForm1::openMenuBar()
{
    menuBar()->setActiveAction(MenuPrincipal->menuAction());
}

void TForm1::ReportarProblemaClick()
{
    openAddress(BuildSettings::problemReportPage());
}

void TForm1::UniqueInstance1OtherInstance(int /*argumentCount*/, const QStringList& /*arguments*/)
{
    // The box waits in an event loop of its own, where further newcomers arrive: while it is shown
    // they are dropped, never stacked one box inside the other.
    static bool shown = false;
    if (shown)
        return;
    shown = true;
    QuestionDlg(QApplication::applicationName(),
                QStringLiteral("Solo se permite una instancia de la aplicación."), DialogKind::Warning,
                {{mrOK, QStringLiteral("De acuerdo")}});
    shown = false;
}

// One run of the list at a time: the daily run and the command line take the same lock.
static std::shared_ptr<ListLock> lockList()
{
    auto lock = std::make_shared<ListLock>(SharedNames::listFileName());
    if (lock->state() != ListLock::State::Busy)
        return lock;
    QuestionDlg(
        QApplication::applicationName(),
        QStringLiteral("La lista está en uso por otra ejecución de Delete Quorlen (por ejemplo, la "
                       "limpieza diaria o la línea de órdenes).\r\nVuelve a intentarlo cuando termine."),
        DialogKind::Warning, {{mrOK, QStringLiteral("Aceptar")}});
    return nullptr;
}

void TForm1::EliminarRutas(QPlainTextEdit* lista)
{
    if (m_run)
        return;
    const std::shared_ptr<ListLock> lock = lockList();
    if (!lock)
        return;
    const QStringList lines = listLines(lista);
    const QString caption = QApplication::applicationName();
    // A big tree is first read whole, which deletes nothing yet; the window says so and counts.
    WindowRun* run = beginRun(lines, {QStringLiteral("Eliminando"), [](const DeletionEngine& engine) {
                                          if (const std::uint64_t read = engine.readSoFar())
                                              return RunWording::readingCount(read);
                                          return RunWording::progressCount(RunWording::Activity::Deleting,
                                                                           engine.removedSoFar());
                                      }});
    const auto report = std::make_shared<RunReport>();
    connect(run, &WindowRun::finished, this, [this, run, caption, report, lock] {
        lock->release();
        if (!run->wasAbandoned()) {
            // Every failure is listed here, those shown in a box and those passed over alike.
            showSummaryOfferingRetry(
                caption, RunWording::summaryMessage(report->summary, RunWording::LineBreak::Box),
                {RunWording::summaryRemovedText(report->summary), report->failures.join(u'\n')},
                report->forAdmin, [this](bool busy) { showRunning(busy); });
            Configuracion->setFocus(Qt::OtherFocusReason);
        }
        holdChecksForTheRun(false);
        Q_EMIT deletionRunEnded();
    });
    run->start([run, lines, report](DeletionEngine& engine) {
        report->summary = engine.deleteLines(
            linesAsBytes(lines), [&](const DeletionEngine::Survey& line, std::size_t index) {
                const QString& path = lines[qsizetype(index)];
                report->failures.append(RunWording::failureDetail(line, path));
                report->forAdmin.note(line, path);
                if (report->quiet)
                    return;
                // The run waits for each answer before it takes the next line.
                run->onWindowThread([&] {
                    switch (FailureBox::ask(line, path)) {
                    case FailureBox::Choice::GoOn:
                        break;
                    case FailureBox::Choice::Stop:
                        run->stop();
                        break;
                    case FailureBox::Choice::NoMoreBoxes:
                        report->quiet = true;
                        break;
                    }
                });
            });
    });
}

void TForm1::VistaPreviaClick()
{
    if (m_run || !ACParaBorrar->isReadOnly())
        return;
    const std::shared_ptr<ListLock> lock = lockList();
    if (!lock)
        return;
    const QStringList lines = listLines(ACParaBorrar);
    // The run disables the buttons, which moves the keyboard on; it comes back here afterwards.
    QPointer<QWidget> before = QApplication::focusWidget();
    if (before && before->window() != this)
        before = nullptr;
    WindowRun* run = beginRun(lines, {QStringLiteral("Examinando"), [](const DeletionEngine& engine) {
                                          return RunWording::progressCount(RunWording::Activity::Foreseeing,
                                                                           engine.removedSoFar());
                                      }});
    const auto rows = std::make_shared<QList<PreviewWindow::Row>>();
    const auto totals = std::make_shared<DeletionEngine::SurveyTotals>();
    connect(run, &WindowRun::finished, this, [this, run, rows, totals, lock, before] {
        lock->release();
        if (!run->wasAbandoned()) {
            auto* preview = new PreviewWindow(*rows, *totals, this);
            preview->setAttribute(Qt::WA_DeleteOnClose);
            connect(preview, &QDialog::finished, this, [this, before] {
                holdChecksForTheRun(false);
                focusBackOn(before.data(), Qt::OtherFocusReason);
            });
            preview->open();
        } else {
            holdChecksForTheRun(false);
        }
        Q_EMIT previewReady();
    });
    // The rows are read only once the worker has ended.
    run->start([lines, rows, totals](DeletionEngine& engine) {
        *totals = engine.surveyPaths(linesAsBytes(lines),
                                     [&](const DeletionEngine::Survey& survey, std::size_t index) {
                                         const QString& line = lines[qsizetype(index)];
                                         rows->append({line, survey, admin::offersRetry(survey, line)});
                                     });
    });
}

WindowRun* TForm1::beginRun(const QStringList& lines, WindowRun::Progress progress)
{
    // From the run's start until what it shows last is gone, no update check takes a processor
    // from it or a key from its boxes; the end of each kind of run lets them go.
    m_run = new WindowRun(this, lines, std::move(progress));
    holdChecksForTheRun(true);
    connect(m_run, &WindowRun::finished, this, [this] {
        m_run->deleteLater();
        m_run = nullptr;
        showRunning(false);
    });
    showRunning(true);
    return m_run;
}

// While a run goes on, nothing may start another or change the list under it.
void TForm1::showRunning(bool running)
{
    Borrar->setEnabled(!running);
    Configuracion->setEnabled(!running);
    MenuConfi->setEnabled(!running);
    VistaPrevia->setEnabled(!running);
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TForm1::ComprobarSHA256Click()
{
    // An executable that cannot be read ends the check before any dialog, with the error box.
    runGuarded([] {
        const QString title = QApplication::applicationName();
        const QString digest = CalcularSHA256(QCoreApplication::applicationFilePath());
        const QString shown =
            QStringLiteral("El hash SHA-256 de ") + title + QStringLiteral(" es: \r\n") + digest;
        QuestionDlg(title, shown, DialogKind::Information, {{mrOK, QStringLiteral("De acuerdo")}});

        // "para para" is the design's own wording, kept on purpose: do not correct it.
        const QString question =
            QStringLiteral("¿Deseas ir ahora a VirusTotal para para ver el análisis viral de ") + title;
        const int answer = QuestionDlg(title, question + u'.', DialogKind::Confirmation,
                                       {{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}});
        if (answer == mrOK)
            openAddress(BuildSettings::virusTotalSite() + QStringLiteral("/gui/file/") + digest +
                        QStringLiteral("/detection"));
    });
}

void TForm1::AcercadeClick()
{
    if (auto* about = qobject_cast<QDialog*>(m_aboutWindow))
        about->exec();
}
