#include "cleaner/PreviewWindow.h"

#include "cleaner/ColorSpeedButton.h"
#include "cleaner/ScreenFit.h"
#include "common/Palette.h"
#include "core/base/TextUtils.h"
#include "core/deletion/RunWording.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace {

enum Column
{
    Path,
    Result,
    Files,
    Folders,
    Freed,
    Left,
    Reasons,
    ColumnCount
};

QString capitalized(QString text)
{
    // An empty string has no first character to index.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The rows and the totals after them, each cell worded when the view asks for it: a list of any
// length costs the view only the rows on screen.
class PreviewModel final : public QAbstractTableModel
{
public:
    PreviewModel(QList<PreviewWindow::Row> rows, const DeletionEngine::SurveyTotals& totals, QObject* parent)
        : QAbstractTableModel(parent), m_rows(std::move(rows)), m_totals(totals)
    {
    }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size()) + 1;
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const int column = index.column();
        const bool totals = index.row() == m_rows.size();
        switch (role) {
        case Qt::DisplayRole:
            return totals ? totalsText(column) : rowText(m_rows[index.row()], column);
        case Qt::ToolTipRole:
            // Whole, however narrow its column.
            if (column == Path || column == Result || column == Left || column == Reasons)
                return totals ? totalsText(column) : rowText(m_rows[index.row()], column);
            return {};
        case Qt::TextAlignmentRole:
            if (column == Files || column == Folders || column == Freed)
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return {};
        case Qt::FontRole:
            if (totals) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const QStringList captions{
            QStringLiteral("Ruta"),     QStringLiteral("Resultado"),        QStringLiteral("Archivos"),
            QStringLiteral("Carpetas"), QStringLiteral("Espacio liberado"), QStringLiteral("Quedaría"),
            QStringLiteral("Motivo")};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return captions.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    static QString rowText(const PreviewWindow::Row& row, int column)
    {
        const DeletionEngine::Survey& survey = row.survey;
        const bool counted = !survey.failure || survey.files + survey.folders > 0;
        switch (column) {
        case Path: {
            QString path = RunWording::shownName(trimControl(row.line), RunWording::Names::OneRow);
            if (const QString throughLink = RunWording::throughLinkText(survey, RunWording::Names::OneRow);
                !throughLink.isEmpty())
                path += QStringLiteral(" (") + throughLink + u')';
            return path;
        }
        case Result:
            if (row.needsAdministrator)
                return RunWording::failureWords(*survey.failure) +
                       QStringLiteral(" (como administrador, sí)");
            return survey.failure ? RunWording::failureWords(*survey.failure)
                                  : capitalized(RunWording::kindText(survey));
        case Files:
            return counted ? RunWording::number(survey.files) : QString();
        case Folders:
            return counted ? RunWording::number(survey.folders) : QString();
        case Freed:
            return counted ? RunWording::spaceText(survey.bytes) : QString();
        case Left:
            // A refused line keeps everything it names; why is what matters.
            if (survey.refusal)
                return RunWording::refusalReason(*survey.refusal, RunWording::Names::OneRow);
            return RunWording::leftText(survey, RunWording::Names::OneRow);
        case Reasons:
            // The run's box words the same failure the same way.
            return survey.failure ? RunWording::failureReasons(survey, RunWording::Names::OneRow).join(u' ')
                                  : QString();
        default:
            return {};
        }
    }

    QString totalsText(int column) const
    {
        switch (column) {
        case Path:
            return QStringLiteral("Total");
        case Result:
            return capitalized(RunWording::surveyLinesText(m_totals));
        case Files:
            return RunWording::number(m_totals.files);
        case Folders:
            return RunWording::number(m_totals.folders);
        case Freed:
            return RunWording::spaceText(m_totals.bytes);
        default:
            return {};
        }
    }

    QList<PreviewWindow::Row> m_rows;
    DeletionEngine::SurveyTotals m_totals;
};

} // namespace

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A view keeps Ctrl+Tab for itself; in a window with one table it only moves the keyboard on.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & Qt::ControlModifier)) {
            // Shift+Tab usually arrives as Key_Backtab, so either that key or a held Shift moves
            // the focus backwards; only a plain Ctrl+Tab moves it forwards.
            focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

PreviewWindow::PreviewWindow(const QList<Row>& rows, const DeletionEngine::SurveyTotals& totals,
                             QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("VistaPreviaVentana"));
    setWindowTitle(QStringLiteral("Vista previa"));
    setWindowModality(Qt::WindowModal);
    DesignPalette::apply(this);
    const QString navy = ColorSpeedButton::navy().name();
    setStyleSheet(
        QStringLiteral("QDialog { background-color: white; }"
                       "QTableView { background-color: white; color: %1; gridline-color: #BFBFBF; }"
                       "QHeaderView::section { background-color: white; color: %1; font-weight: bold;"
                       " border: none; border-bottom: 1px solid %1; padding: 3px; }")
            .arg(navy));

    auto* table = new QTableView(this);
    table->setObjectName(QStringLiteral("VistaPreviaTabla"));
    table->setAccessibleName(QStringLiteral("Vista previa"));
    table->setModel(new PreviewModel(rows, totals, table));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    // Tab, Shift+Tab and Ctrl+Tab leave the table for "Cerrar"; the arrows move inside it.
    table->setTabKeyNavigation(false);
    table->installEventFilter(this);

    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);

    auto* close = new ColorSpeedButton(QStringLiteral("Cerrar"), ColorSpeedButton::mainWindowPalette(), this);
    close->setObjectName(QStringLiteral("Cerrar"));
    close->setMinimumSize(100, 25);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(buttons);
    resize(fittedToScreen(QSize(860, 420), this));
}

void PreviewWindow::showEvent(QShowEvent* event)
{
    placeOnScreen(this);
    QDialog::showEvent(event);
}
