// A retry with administrator rights as the window and the command line both make it: the lines of
// a run that failed for lack of permission alone, what is said about them, and the helper's run on
// them told as a run is told.
#pragma once

#include "core/admin/AdminClient.h"
#include "core/deletion/RunWording.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace admin {

// Whether a failed line of this process's run or dry run is one a retry as administrator would
// take: it failed for lack of permission alone, and a helper is there to ask.
bool offersRetry(const DeletionEngine::Survey& line, const QString& typed);

class RetryList
{
public:
    // Keeps a failed line of this process's run when root would get further with it and a helper is
    // there to ask; `typed` is the line as the list holds it.
    void note(const DeletionEngine::Survey& line, const QString& typed);
    bool isEmpty() const { return m_typed.isEmpty(); }
    qsizetype size() const { return m_typed.size(); }
    const QStringList& lines() const { return m_typed; }
    const std::vector<Request>& requests() const { return m_requests; }

private:
    QStringList m_typed;
    std::vector<Request> m_requests;
};

// How the helper is started; empty where no helper is installed, and then no retry is offered.
QStringList retryCommand();
// Tests start the built helper their own way.
void setRetryCommand(const QStringList& command);

// "Reintentar como administrador"
QString retryButtonText();
// What the window shows before the helper starts: the lines to retry, one a line.
QString retryListMessage(const RetryList& list, RunWording::LineBreak lineBreak, RunWording::Names names);

struct RetryOutcome
{
    Retry::Status status = Retry::Status::Failed;
    DeletionEngine::Summary summary;
    QStringList failures; // each with its reasons, as a run's summary lists them
    QString errorText;    // Failed: what went wrong
};

// Runs the helper on the list; `onFailure` is told about each retried line that failed still.
RetryOutcome retry(const RetryList& list, RunWording::Names names,
                   const std::function<void(const DeletionEngine::Survey&, const QString& typed)>& onFailure = {});

// A retried line's failure as the run's summary lists it, the helper's refusals worded too.
QString retryFailureDetail(const DeletionEngine::Survey& line, const QString& typed, RunWording::Names names);
// What the box or the terminal says when the helper could not be started or said nothing.
QString retryFailedMessage(const QString& errorText);

} // namespace admin
