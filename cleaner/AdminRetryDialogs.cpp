/*
 * Chains up to four boxes, each depending on the answer or outcome before it: the run's summary,
 * the confirmation, an error if the retry failed, and the retry's own summary. Nothing runs as
 * administrator until both of the first two boxes have been answered with their go-ahead button.
 */
#include "cleaner/AdminRetryDialogs.h"

#include "common/Dialogs.h"

namespace {

// The retry's button: a result no other button of the summary has.
constexpr int retryAnswer = 4;

} // namespace

void showSummaryOfferingRetry(const QString& caption, const QString& summary, const BoxDetails& details,
                              const admin::RetryList& forAdmin, const std::function<void(bool)>& busy)
{
    QList<DialogButton> buttons{{mrOK, QStringLiteral("Aceptar"), false, true}};
    if (!forAdmin.isEmpty())
        buttons.append({retryAnswer, admin::retryButtonText()});
    if (QuestionDlg(caption, summary, DialogKind::Information, buttons, details) != retryAnswer)
        return;
    if (QuestionDlg(caption,
                    admin::retryListMessage(forAdmin, RunWording::LineBreak::Box, RunWording::Names::AsTyped),
                    DialogKind::Confirmation,
                    {{mrOK, QStringLiteral("Continuar")}, {mrCancel, QStringLiteral("Cancelar")}}) != mrOK)
        return;
    // `busy` is called without a test, so it must hold a function. It brackets the retry alone:
    // the result boxes below open after it is switched off.
    busy(true);
    const admin::RetryOutcome outcome = admin::retry(forAdmin, RunWording::Names::AsTyped);
    busy(false);
    switch (outcome.status) {
    case admin::Retry::Status::NotGranted:
        QuestionDlg(caption, admin::notGrantedMessage(), DialogKind::Warning,
                    {{mrOK, QStringLiteral("Aceptar")}});
        return;
    case admin::Retry::Status::Failed:
        QuestionDlg(caption, admin::retryFailedMessage(outcome.errorText), DialogKind::Error,
                    {{mrOK, QStringLiteral("Aceptar")}});
        // What it did before it failed is still told.
        if (outcome.summary.deleted + outcome.summary.errors == 0)
            return;
        // With 2 deleted and 1 error before the failure, the sum is 3, so the summary follows the
        // error box.
        break;
    case admin::Retry::Status::Ran:
        break;
    }
    // Only "Aceptar" here: lines that failed again are listed in the details, not offered for
    // another retry.
    QuestionDlg(caption, RunWording::summaryMessage(outcome.summary, RunWording::LineBreak::Box),
                DialogKind::Information, {{mrOK, QStringLiteral("Aceptar")}},
                {RunWording::summaryRemovedText(outcome.summary), outcome.failures.join(u'\n')});
}
