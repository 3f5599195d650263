// The updater's window: never on screen, it carries one update check from the probe to the question.
#pragma once

#include "common/CloseChannel.h"
#include "core/update/UpdateCheck.h"

#include <QWidget>

class FeedBrowser;
class QLabel;

// TFormActualizacion is the updater's window under its historical form name.
class TFormActualizacion final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TFormActualizacion)
public:
    explicit TFormActualizacion(FeedBrowser& browser, QWidget* parent = nullptr);
    ~TFormActualizacion() override;

    // Shows the window, which starts the check, and runs the event loop until the close path has run.
    // The close may come before the loop starts (a box shown at once, a close request or the
    // deadline meanwhile); the loop is then never entered.
    int runUntilClosed();
    bool hasClosed() const { return m_closed; }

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
    void WVBrowserActualizacionDocumentTitleChanged();
    void showLoaderFailure(const QString& message);
    void onDeadline();
    void onCloseRequest();

    QLabel* ImageIcono;
    QLabel* LabelBuscandoActualizacion;
    UpdateCheck m_check;
    CloseChannelServer m_closeChannel;
    bool m_closed = false;
    bool m_endWhenAnswered = false; // the deadline passed while a box was open
};
