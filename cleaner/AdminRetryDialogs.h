// A run's summary with its offer to retry as administrator, and the boxes of that retry: the lines
// it takes, the helper's run through pkexec, and its own summary in the run's form.
#pragma once

#include "common/Dialogs.h"
#include "core/admin/AdminRetry.h"

#include <QString>
#include <functional>

// Shows the run's summary; when `forAdmin` holds lines, it offers the retry beside "Aceptar" and,
// asked for, lists those lines, runs the helper with the window kept `busy`, and shows the retry's
// summary. Returns once every box is answered.
void showSummaryOfferingRetry(const QString& caption, const QString& summary, const BoxDetails& details,
                              const admin::RetryList& forAdmin, const std::function<void(bool)>& busy);
