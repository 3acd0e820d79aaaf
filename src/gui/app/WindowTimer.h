#pragma once

#include "exchange/ExchangeTimer.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>

namespace ketra::gui {

// The exchange timer on a QTimer of the window's thread. Calls from the
// exchange's worker take effect on that thread, in order; a period of 0 or less
// never ticks.
class WindowTimer : public exchange::ExchangeTimer {
public:
    explicit WindowTimer(std::function<void()> tick);

    void SetEnabled(bool on) override;
    bool Enabled() const override { return enabled_; }
    void SetInterval(std::int32_t ms) override;
    std::int32_t Interval() const override { return interval_; }
    // Whether the QTimer runs (enabled with a period above 0).
    bool Ticking() const { return timer_.isActive(); }

private:
    void Apply(bool restart);

    QTimer timer_;
    std::atomic<bool> enabled_ { false };
    std::atomic<std::int32_t> interval_ { 10000 }; // the period the window is designed with
};

} // namespace ketra::gui
