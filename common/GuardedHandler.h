// A handler's work run so that an error escaping it is shown in the error box and the program goes on.
#pragma once

#include "core/base/AppError.h"

#include <functional>

// Runs a handler's work; an error escaping it is shown in the error box and the program goes on,
// so no exception ever crosses the event loop.
void runGuarded(const std::function<void()>& work);
