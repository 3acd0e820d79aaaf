#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define KETRA_ANNOUNCE_HAND_OFFS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KETRA_ANNOUNCE_HAND_OFFS 1
#endif
#endif
#ifdef KETRA_ANNOUNCE_HAND_OFFS
extern "C" void __tsan_acquire(void* addr); // NOLINT: ThreadSanitizer's own names
extern "C" void __tsan_release(void* addr); // NOLINT
#endif

namespace ketra::gui {

namespace detail {

// A call queued to another thread is ordered after what the queuing thread did
// before it: Qt's event queue is locked on both sides. That lock is a futex
// inside Qt, invisible to ThreadSanitizer unless Qt itself is built for it, so
// the two sides of every hand-off are announced here. One token for all queues
// is slightly more order than each queue's own lock gives, never less.
#ifdef KETRA_ANNOUNCE_HAND_OFFS
inline char handOffToken;
inline void HandOver()
{
    __tsan_release(&handOffToken);
}
inline void TakeOver()
{
    __tsan_acquire(&handOffToken);
}
#else
inline void HandOver() { }
inline void TakeOver() { }
#endif

// Rides last among a queued call's captures. Its move into Qt's call object is
// the last thing the queuing thread writes there, and its destruction comes
// first when that object is freed, on whichever thread frees it.
struct Baton {
    Baton() = default;
    Baton(const Baton&) { HandOver(); }
    Baton(Baton&&) noexcept { HandOver(); }
    Baton& operator=(const Baton&) = delete;
    Baton& operator=(Baton&&) = delete;
    ~Baton() { TakeOver(); }
};

} // namespace detail

// QMetaObject::invokeMethod(context, work, type) for the project's calls into
// another thread's queue.
template <typename Work> void QueueOn(QObject* context, Work&& work, Qt::ConnectionType type)
{
    QMetaObject::invokeMethod(
        context,
        [work = std::forward<Work>(work), baton = detail::Baton()]() mutable {
            detail::TakeOver();
            work();
            detail::HandOver();
        },
        type);
}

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
        QueueOn(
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
        QueueOn(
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
