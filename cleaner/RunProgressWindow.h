// The window a long run shows over the main window: how far it has come and a way to stop it.
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <QDialog>

class QLabel;
class QProgressBar;

class RunProgressWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(RunProgressWindow)
public:
    RunProgressWindow(const QString& title, QWidget* mainWindow);

    // With a known total, a bar and "N de M" as well.
    void showProgress(const QString& count, const QString& pathInHand,
                      const DeletionEngine::Planned& planned = {});

Q_SIGNALS:
    // "Detener", Escape or the close box: the run is asked to stop; the window stays until it has.
    void stopRequested();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPath();
    void showTotal(const DeletionEngine::Planned& planned);
    void fitToLongestTexts(const QMargins& margins);

    QLabel* m_count;
    QLabel* m_path;
    QProgressBar* m_bar;
    QLabel* m_ofTotal;
};
