#include "app/WindowTimer.h"

#include "app/WindowThread.h"

namespace ketra::gui {

WindowTimer::WindowTimer(std::function<void()> tick)
{
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
}

void WindowTimer::SetEnabled(bool on)
{
    OnThreadOf(&timer_, [&] {
        const bool wasEnabled = enabled_.exchange(on);
        Apply(!wasEnabled);
    });
}

void WindowTimer::SetInterval(std::int32_t ms)
{
    OnThreadOf(&timer_, [&] {
        interval_ = ms;
        Apply(true); // a new period starts anew, as with the timer the program was designed with
    });
}

void WindowTimer::Apply(bool restart)
{
    if (!enabled_ || interval_ <= 0) {
        timer_.stop();
        return;
    }
    if (restart || !timer_.isActive())
        timer_.start(interval_);
}

} // namespace ketra::gui
