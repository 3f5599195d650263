#include "core/admin/AdminRetry.h"

#include "core/base/TextUtils.h"

#include <optional>

namespace admin {
namespace {

std::optional<QStringList>& commandForTests()
{
    static std::optional<QStringList> command;
    return command;
}

QString refusalReason(DeletionEngine::Survey::ForUser refusal)
{
    switch (refusal) {
    case DeletionEngine::Survey::ForUser::NotPlain:
        return QStringLiteral("Motivo: como administrador solo se borra una ruta absoluta sin «.» ni «..».");
    case DeletionEngine::Survey::ForUser::Link:
        return QStringLiteral(
            "Motivo: hay un enlace en el camino, y como administrador no se sigue ninguno.");
    case DeletionEngine::Survey::ForUser::ForeignFolder:
        return QStringLiteral("Motivo: el camino pasa por una carpeta de otro usuario.");
    case DeletionEngine::Survey::ForUser::NotAsSeen:
        return QStringLiteral("Motivo: ya no es lo que había cuando falló; no se tocó.");
    }
    return {};
}

} // namespace

bool offersRetry(const DeletionEngine::Survey& line, const QString& typed)
{
    return !retryCommand().isEmpty() &&
           needsAdministrator(line, bytesFromText(trimControl(typed)).toStdString());
}

void RetryList::note(const DeletionEngine::Survey& line, const QString& typed)
{
    if (!offersRetry(line, typed))
        return;
    const std::optional<std::string> absolute = absoluteLine(bytesFromText(trimControl(typed)).toStdString());
    if (!absolute)
        return;
    m_typed.append(typed);
    m_requests.push_back({*absolute, {line.device, line.inode, line.kind}});
}

QStringList retryCommand()
{
    if (commandForTests())
        return *commandForTests();
    return helperCommand();
}

void setRetryCommand(const QStringList& command)
{
    commandForTests() = command;
}

QString retryButtonText()
{
    return QStringLiteral("Reintentar como administrador");
}

QString retryListMessage(const RetryList& list, RunWording::LineBreak lineBreak, RunWording::Names names)
{
    const QString newLine =
        lineBreak == RunWording::LineBreak::Box ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text =
        QStringLiteral("Se volverá a intentar borrar como administrador, tras pedir su contraseña:");
    for (const QString& line : list.lines())
        text += newLine + QStringLiteral("  ") + RunWording::shownName(trimControl(line), names);
    return text;
}

RetryOutcome retry(const RetryList& list, RunWording::Names names,
                   const std::function<void(const DeletionEngine::Survey&, const QString& typed)>& onFailure)
{
    RetryOutcome outcome;
    std::vector<bool> answered(list.requests().size(), false);
    const Retry done = retryThroughHelper(retryCommand(), list.requests(), [&](const Answer& answer) {
        if (answer.index >= answered.size() || answered[answer.index])
            return;
        answered[answer.index] = true;
        outcome.summary.removed += answer.line.files + answer.line.folders;
        if (!answer.line.failure) {
            ++outcome.summary.deleted;
            return;
        }
        ++outcome.summary.errors;
        const QString& typed = list.lines()[qsizetype(answer.index)];
        outcome.failures.append(retryFailureDetail(answer.line, typed, names));
        if (onFailure)
            onFailure(answer.line, typed);
    });
    outcome.status = done.status;
    outcome.summary.stopped = done.stopped;
    outcome.errorText = done.errorText;
    // A helper that ended before its last answer without saying it stopped is a failure of its own.
    if (done.status == Retry::Status::Ran && !done.stopped &&
        outcome.summary.deleted + outcome.summary.errors != std::int32_t(list.requests().size()))
        outcome.status = Retry::Status::Failed;
    return outcome;
}

QString retryFailureDetail(const DeletionEngine::Survey& line, const QString& typed, RunWording::Names names)
{
    if (!line.refusedForUser)
        return RunWording::failureDetail(line, typed, names);
    return RunWording::failureMessage(*line.failure, typed, names) + QStringLiteral("\n    ") +
           refusalReason(*line.refusedForUser);
}

QString retryFailedMessage(const QString& errorText)
{
    QString text = QStringLiteral("No se pudo terminar el reintento como administrador.");
    if (!errorText.isEmpty())
        text += QStringLiteral(" ") + errorText;
    return text;
}

} // namespace admin
