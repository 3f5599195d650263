#include "updater/UpdaterWindow.h"

#include "common/CacheFolder.h"
#include "common/Desktop.h"
#include "common/Dialogs.h"
#include "core/base/BuildSettings.h"
#include "core/base/SharedNames.h"
#include "core/base/TextUtils.h"
#include "core/base/VersionInfo.h"
#include "updater/HoldListener.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>

namespace {

QLabel* makeLabel(QWidget* parent, const QRect& geometry, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TFormActualizacion::TFormActualizacion(FeedBrowser& browser, const BrowserDataFolder& browserFolder,
                                       QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_browserFolder(browserFolder),
      m_check(browser, versionText(u"FileVersion"), ComprobarConexion, this),
      m_closeChannel(SharedNames::updaterTitle())
{
    // Shown, so that its show and close handlers run, but never mapped: no window and no task-bar
    // entry ever appear; the user sees only the dialogs.
    setAttribute(Qt::WA_DontShowOnScreen);
    setWindowTitle(QStringLiteral("Actualización"));
    setFixedSize(320, 170);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setAutoFillBackground(true);

    ImageIcono = new QLabel(this);
    ImageIcono->setGeometry(136, 43, 48, 48);
    ImageIcono->setAlignment(Qt::AlignCenter);
    ImageIcono->setPixmap(QIcon(QStringLiteral(":/assets/DeleteQuorlen.svg")).pixmap(48, 48));
    LabelBuscandoActualizacion =
        makeLabel(this, QRect(16, 105, 288, 25), QStringLiteral("Buscando actualización"));
    LabelBuscandoActualizacion->setWordWrap(true);

    m_check.setObjectName(QStringLiteral("UpdateCheck"));
    connect(&m_check, &UpdateCheck::unreachable, this, &TFormActualizacion::onUnreachable);
    connect(&m_check, &UpdateCheck::failureReported, this, &TFormActualizacion::showLoaderFailure);
    connect(&m_check, &UpdateCheck::resultDue, this, &TFormActualizacion::CompararVersiones);
    connect(&m_check, &UpdateCheck::expired, this, &TFormActualizacion::onDeadline);
    connect(&m_check, &UpdateCheck::pageTitleChanged, this,
            &TFormActualizacion::WVBrowserActualizacionDocumentTitleChanged);
    // The close runs while the asker waits, so the cleaner goes on only once the folder is removed.
    connect(&m_closeChannel, &CloseChannelServer::closeRequested, this, &TFormActualizacion::onCloseRequest);
}

TFormActualizacion::~TFormActualizacion() = default;

int TFormActualizacion::runUntilClosed()
{
    // Every step of the check, and so every close, comes from the event loop: the loop is running
    // by the time the close path asks it to end.
    connect(this, &TFormActualizacion::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    show();
    QApplication::exec();
    return int(m_outcome);
}

void TFormActualizacion::showLoaderFailure(const QString& message)
{
    showPlainMessage(message);
    m_outcome = CheckOutcome::FailureShown;
    if (m_endWhenAnswered)
        TerminarComprobacion();
}

void TFormActualizacion::onUnreachable()
{
    // Without network the updater ends without a word.
    endWith(CheckOutcome::NotChecked);
}

void TFormActualizacion::onDeadline()
{
    // A box being read is not taken away; the check ends as soon as it is answered.
    if (openBoxCount() > 0) {
        m_endWhenAnswered = true;
        return;
    }
    endWith(CheckOutcome::NotChecked);
}

void TFormActualizacion::onCloseRequest()
{
    // The cleaner waits for this close, a bounded while: a box open now goes with the window, as if
    // nothing had been pressed on it.
    close();
    dismissOpenBoxes();
}

void TFormActualizacion::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFormActualizacion::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
    if (!m_closed) {
        m_closed = true;
        Q_EMIT closed();
    }
}

void TFormActualizacion::FormShow()
{
    m_check.begin();
}

void TFormActualizacion::FormClose()
{
    // Held now, the browser's processes would keep the program from ending.
    HeldBack::letGoWhole();
    m_browserFolder.remove();
    m_check.stop();
}

void TFormActualizacion::CompararVersiones()
{
    if (!m_check.offersUpdate()) {
        endWith(m_check.latestVersion() ? CheckOutcome::UpToDate : CheckOutcome::NotChecked);
        return;
    }
    const QString own = trimControl(m_check.ownVersion());
    const QString latest = m_check.latestVersion().value_or(QString());
    const QString message =
        QStringLiteral("Su versión de la aplicación es la v") + own + QStringLiteral(".\r\n") +
        QStringLiteral("La última versión de la aplicación es la v") + latest + QStringLiteral(".\r\n") +
        QStringLiteral("¿Quieres ir a Brantavel para actualizar la aplicación?");
    // Refused until the check is over: between the box's end and the close path, a hold would keep
    // an answered updater from ending.
    const HeldBack::Refusal answering;
    const int answer = QuestionDlg(versionText(u"ProductName"), message, DialogKind::Information,
                                   {{mrOK, QStringLiteral("Si")}, {mrNo, QStringLiteral("No")}});
    const bool closedMeanwhile = m_closed;
    endWith(closedMeanwhile ? CheckOutcome::Closed : CheckOutcome::Asked);
    if (answer == mrOK && !closedMeanwhile)
        openAddress(BuildSettings::makerSite() + u'/');
}

// The close path removes the browser data folder, so ending the check and closing are one step here.
void TFormActualizacion::TerminarComprobacion()
{
    close();
}

// An outcome already known (a failure the user was shown) is kept: it is what the check came to.
void TFormActualizacion::endWith(CheckOutcome outcome)
{
    if (m_outcome == CheckOutcome::Closed)
        m_outcome = outcome;
    TerminarComprobacion();
}

// The name and the version run together on purpose: it is the caption this window has always had,
// and it never equals the bare title that names the updater to the cleaner.
void TFormActualizacion::WVBrowserActualizacionDocumentTitleChanged()
{
    setWindowTitle(QApplication::applicationName() + versionText(u"FileVersion"));
}
