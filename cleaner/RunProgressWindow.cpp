#include "cleaner/RunProgressWindow.h"

#include "cleaner/ColorSpeedButton.h"
#include "common/Dialogs.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

RunProgressWindow::RunProgressWindow(const QString& title, QWidget* mainWindow) : QDialog(mainWindow)
{
    setObjectName(QStringLiteral("RunProgress"));
    setWindowTitle(title);
    // No box is open when it appears (the run waits for that), so it takes the keyboard: Escape and
    // Tab reach "Detener" at once.
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedWidth(480);
    keepOneSize(this);
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Qt::white);
    colors.setColor(QPalette::WindowText, ColorSpeedButton::navy());
    setPalette(colors);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("RunProgressCount"));
    m_count->setTextFormat(Qt::PlainText);
    QFont bold = m_count->font();
    bold.setBold(true);
    m_count->setFont(bold);
    m_path = new QLabel(this);
    m_path->setObjectName(QStringLiteral("RunProgressPath"));
    m_path->setTextFormat(Qt::PlainText);
    // The elided text must not ask for more room than the window gives it.
    m_path->setMinimumWidth(1);
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* stop = new ColorSpeedButton(QStringLiteral("Detener"), ColorSpeedButton::mainWindowPalette(), this);
    stop->setObjectName(QStringLiteral("Detener"));
    stop->setFixedSize(100, 25);
    connect(stop, &QPushButton::clicked, this, &RunProgressWindow::stopRequested);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_count);
    layout->addWidget(m_path);
    layout->addLayout(buttons);
}

void RunProgressWindow::showProgress(const QString& count, const QString& pathInHand)
{
    m_count->setText(count);
    m_path->setToolTip(pathInHand);
    showPath();
}

// A long path is shortened in its middle, where its two telling ends stay in view, to the room the
// label has once laid out; before the window is first shown the layout has not given it any yet.
void RunProgressWindow::showPath()
{
    const QString path = m_path->toolTip();
    const int room = m_path->contentsRect().width();
    m_path->setText(QFontMetrics(m_path->font()).elidedText(path, Qt::ElideMiddle, room));
}

void RunProgressWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    showPath();
}

void RunProgressWindow::reject()
{
    Q_EMIT stopRequested();
}

void RunProgressWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    Q_EMIT stopRequested();
}
