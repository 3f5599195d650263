/*
 * Calls the work in place; a caught AppError or std::exception becomes a modal box that holds the
 * caller until closed.
 */
#include "common/GuardedHandler.h"

#include "common/Dialogs.h"

void runGuarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const AppError& error) {
        showErrorBox(error.message());
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    }
}
