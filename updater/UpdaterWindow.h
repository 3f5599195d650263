// The updater's window: never on screen, it carries one update check from the probe to the question.
#pragma once

#include "common/CloseChannel.h"
#include "core/update/CheckOutcome.h"
#include "core/update/UpdateCheck.h"

#include <QWidget>

class BrowserDataFolder;
class FeedBrowser;
class QLabel;

// TFormActualizacion is the updater's window under its historical form name. It hears of the check
// through the check alone, and removes the browser data folder as it closes.
class TFormActualizacion final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TFormActualizacion)
public:
    TFormActualizacion(FeedBrowser& browser, const BrowserDataFolder& browserFolder,
                       QWidget* parent = nullptr);
    ~TFormActualizacion() override;

    // Shows the window, which starts the check, and runs the event loop until the close path has run;
    // returns the check's outcome as the program's exit status.
    int runUntilClosed();
    bool hasClosed() const { return m_closed; }
    CheckOutcome outcome() const { return m_outcome; }

Q_SIGNALS:
    // The close path has run; the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void FormClose();
    void CompararVersiones();
    void TerminarComprobacion();
    void endWith(CheckOutcome outcome);
    void WVBrowserActualizacionDocumentTitleChanged();
    void showLoaderFailure(const QString& message);
    void onUnreachable();
    void onDeadline();
    void onCloseRequest();

    QLabel* ImageIcono;
    QLabel* LabelBuscandoActualizacion;
    const BrowserDataFolder& m_browserFolder;
    UpdateCheck m_check;
    CloseChannelServer m_closeChannel;
    bool m_closed = false;
    bool m_endWhenAnswered = false; // the deadline passed while a box was open
    CheckOutcome m_outcome = CheckOutcome::Closed;
};
