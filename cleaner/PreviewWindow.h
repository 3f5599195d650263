// What "Eliminar todo" would do to each line of the list, found by the dry run: read only.
#pragma once

#include "core/deletion/DeletionEngine.h"

#include <QDialog>
#include <QList>

class PreviewWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(PreviewWindow)
public:
    struct Row
    {
        QString line; // as typed
        DeletionEngine::Survey survey;
        bool needsAdministrator = false; // it would fail for lack of permission alone
    };

    PreviewWindow(const QList<Row>& rows, const DeletionEngine::SurveyTotals& totals, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
