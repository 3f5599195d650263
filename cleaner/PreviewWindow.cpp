/*
 * Lays out the results of a dry run as a read-only table in a dialog that blocks only its parent
 * window. The constructor does all the work in one pass: it turns each survey into cell texts,
 * hands them to a shared row helper, and ends with a bold total row. The rows and totals are not
 * kept, so later changes to them do not reach the table. Once built, the dialog itself only
 * handles Ctrl+Tab, through an event filter on the table.
 */
#include "cleaner/PreviewWindow.h"

#include "cleaner/ColorSpeedButton.h"
#include "core/base/TextUtils.h"
#include "core/deletion/RunWording.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The header labels and both cell lists given to setRow follow this order by position, so a moved
// or added column must change in all of them. ColumnCount has to stay last, as it sizes the table
// and bounds the loop.
enum Column
{
    Path,
    Result,
    Files,
    Folders,
    Freed,
    Left,
    ColumnCount
};

QString capitalized(QString text)
{
    // An empty string has no first character to index.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

void setRow(QTableWidget* table, int row, const QStringList& cells, bool bold)
{
    for (int column = 0; column < ColumnCount; ++column) {
        // A list shorter than the columns gives empty cells, since value() returns a default
        // string past the end. The table owns the item after setItem.
        auto* item = new QTableWidgetItem(cells.value(column));
        if (column == Files || column == Folders || column == Freed)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (column == Path || column == Left)
            item->setToolTip(cells.value(column));
        if (bold) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
        table->setItem(row, column, item);
    }
}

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
    resize(860, 420);
    const QString navy = ColorSpeedButton::navy().name();
    // The single arg() call fills every %1, so text, header and border share one colour.
    setStyleSheet(
        QStringLiteral("QDialog { background-color: white; }"
                       "QTableWidget { background-color: white; color: %1; gridline-color: #BFBFBF; }"
                       "QHeaderView::section { background-color: white; color: %1; font-weight: bold;"
                       " border: none; border-bottom: 1px solid %1; padding: 3px; }")
            .arg(navy));

    // One row more than the list: three lines fill rows 0 to 2 and the total takes row 3.
    auto* table = new QTableWidget(int(rows.size()) + 1, ColumnCount, this);
    table->setObjectName(QStringLiteral("VistaPreviaTabla"));
    table->setAccessibleName(QStringLiteral("Vista previa"));
    table->setHorizontalHeaderLabels({QStringLiteral("Ruta"), QStringLiteral("Resultado"),
                                      QStringLiteral("Archivos"), QStringLiteral("Carpetas"),
                                      QStringLiteral("Espacio liberado"), QStringLiteral("Quedaría")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    // Tab, Shift+Tab and Ctrl+Tab leave the table for "Cerrar"; the arrows move inside it.
    table->setTabKeyNavigation(false);
    table->installEventFilter(this);

    for (int i = 0; i < rows.size(); ++i) {
        const DeletionEngine::Survey& survey = rows[i].survey;
        // A failed survey that counted nothing leaves its number cells blank, while one that
        // failed after counting 2 files still shows them. Without a failure, zeros are passed on
        // as counts.
        const bool counted = !survey.failure || survey.files + survey.folders > 0;
        setRow(table, i,
               {RunWording::shownName(trimControl(rows[i].line), RunWording::Names::OneRow),
                survey.failure ? RunWording::failureWords(*survey.failure)
                               : capitalized(RunWording::kindText(survey)),
                counted ? RunWording::number(survey.files) : QString(),
                counted ? RunWording::number(survey.folders) : QString(),
                counted ? RunWording::spaceText(survey.bytes) : QString(),
                RunWording::leftText(survey, RunWording::Names::OneRow)},
               false);
    }
    // The totals come from the caller and are not summed from the rows above.
    setRow(table, int(rows.size()),
           {QStringLiteral("Total"), capitalized(RunWording::surveyLinesText(totals)),
            RunWording::number(totals.files), RunWording::number(totals.folders),
            RunWording::spaceText(totals.bytes), QString()},
           true);
    // Measured only now, when all the texts, the bold total included, are in place.
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);

    auto* close = new ColorSpeedButton(QStringLiteral("Cerrar"), ColorSpeedButton::mainWindowPalette(), this);
    close->setObjectName(QStringLiteral("Cerrar"));
    close->setFixedSize(100, 25);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(buttons);
}
