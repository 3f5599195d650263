// The updater's window: never on screen, it carries one update check from the probe to the question.
#pragma once

#include "CloseChannel.h"
#include "UpdateCheck.h"

#include <QWidget>

class FeedBrowser;
class QLabel;

class TFormActualizacion : public QWidget
{
    Q_OBJECT
public:
    explicit TFormActualizacion(FeedBrowser& browser, QWidget* parent = nullptr);
    ~TFormActualizacion() override;

Q_SIGNALS:
    // The close path has run; the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void TimerActualizacionTimer();
    void CompararVersiones();
    void TerminarComprobacion();
    void WVBrowserActualizacionDocumentTitleChanged();

    QLabel* ImageIcono;
    QLabel* LabelBuscandoActualizacion;
    QLabel* LabelNuevaActualizacion; // the latest version as read from the feed
    QLabel* VersionApp;              // the program's own version
    UpdateCheck m_check;
    CloseChannelServer m_closeChannel;
};
