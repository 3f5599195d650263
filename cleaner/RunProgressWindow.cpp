#include "cleaner/RunProgressWindow.h"

#include "cleaner/ColorSpeedButton.h"
#include "cleaner/ScreenFit.h"
#include "common/Dialogs.h"
#include "common/Palette.h"
#include "core/deletion/RunWording.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int designWidth = 480;
constexpr QSize designButtonSize(100, 25);
// The bar's resolution: a total of any size maps onto it without overflowing its int.
constexpr int barSteps = 1000;

} // namespace

RunProgressWindow::RunProgressWindow(const QString& title, QWidget* mainWindow) : QDialog(mainWindow)
{
    setObjectName(QStringLiteral("RunProgress"));
    setWindowTitle(title);
    // No box is open when it appears (the run waits for that), so it takes the keyboard: Escape and
    // Tab reach "Detener" at once.
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    DesignPalette::apply(this);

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
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("RunProgressBar"));
    m_bar->setAccessibleName(QStringLiteral("Progreso"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, barSteps);
    m_ofTotal = new QLabel(this);
    m_ofTotal->setObjectName(QStringLiteral("RunProgressOfTotal"));
    m_ofTotal->setTextFormat(Qt::PlainText);
    for (QWidget* total : {static_cast<QWidget*>(m_bar), static_cast<QWidget*>(m_ofTotal)}) {
        QSizePolicy policy = total->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        total->setSizePolicy(policy);
    }
    auto* stop = new ColorSpeedButton(QStringLiteral("Detener"), ColorSpeedButton::mainWindowPalette(), this);
    stop->setObjectName(QStringLiteral("Detener"));
    stop->setMinimumSize(designButtonSize);
    connect(stop, &QPushButton::clicked, this, &RunProgressWindow::stopRequested);

    auto* total = new QHBoxLayout;
    total->addWidget(m_bar, 1);
    total->addWidget(m_ofTotal);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_count);
    layout->addWidget(m_path);
    layout->addLayout(total);
    layout->addLayout(buttons);

    fitToLongestTexts(layout->contentsMargins());
    showTotal({});
    keepOneSize(this);
}

// The design's width, or what the longest count needs in the font of the day, where the screen has
// room for it; the height its lines need.
void RunProgressWindow::fitToLongestTexts(const QMargins& margins)
{
    // Measured with the longest texts it shows, the buttons polished, as their style sheet gives
    // their size only then.
    const QString longestCount = RunWording::readingCount(999'999'999);
    m_count->setText(longestCount);
    m_path->setText(longestCount);
    m_ofTotal->setText(RunWording::ofTotal(999'999'999, 999'999'999));
    ensurePolished();
    const int countWidth = m_count->sizeHint().width() + margins.left() + margins.right();
    setFixedSize(fittedToScreen(QSize(std::max(designWidth, countWidth), sizeHint().height()), this));
    m_count->clear();
    m_path->clear();
    m_ofTotal->clear();
}

void RunProgressWindow::showProgress(const QString& count, const QString& pathInHand,
                                     const DeletionEngine::Planned& planned)
{
    m_count->setText(count);
    m_path->setToolTip(pathInHand);
    showPath();
    showTotal(planned);
}

// The bar keeps its room while it is hidden, so the window does not jump when a total becomes known.
void RunProgressWindow::showTotal(const DeletionEngine::Planned& planned)
{
    const bool known = planned.total > 0;
    m_bar->setVisible(known);
    m_ofTotal->setVisible(known);
    if (!known)
        return;
    m_bar->setValue(int(planned.done * barSteps / planned.total));
    m_ofTotal->setText(RunWording::ofTotal(planned.done, planned.total));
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
