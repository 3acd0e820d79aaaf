#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace ketra::gui {

// Runs `work` on the thread of `context` and returns its result: at once when
// called there, otherwise through that thread's event queue, waiting until it
// has run. Calls from one thread therefore take effect in the order they are
// made. An exception thrown by `work` is thrown again in the caller, so none
// crosses the event loop.
//
// The calling thread must not be the one that `context` lives in while that
// thread waits for the caller (it never does here: the window's thread never
// waits for the exchange's worker while one runs).
template <typename Work> auto OnThreadOf(const QObject* context, Work&& work) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    if (QThread::currentThread() == context->thread())
        return work();
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            const_cast<QObject*>(context), // NOLINT: only the target of the call
            [&] {
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            const_cast<QObject*>(context), // NOLINT: only the target of the call
            [&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace ketra::gui
