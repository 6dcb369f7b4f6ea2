#pragma once
#include "base/AppError.h"

#include <functional>

namespace TestSupport {

// Runs f and returns the number of the AppError it threw (0 when it did not throw).
inline int appErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const AppError& e) {
        return e.number;
    }
    return 0;
}

} // namespace TestSupport
