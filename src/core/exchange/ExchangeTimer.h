#pragma once

#include <cstdint>

namespace ketra::exchange {

// The exchange timer as the cycle rules see it. The window implements it with a
// real timer whose tick calls Exchange::Timer1Timer (and forwards calls that come
// from the exchange's thread to its own); tests and ketra-cli use PlainTimer,
// which only keeps the state, so every rule is checked without waiting for time
// to pass.
class ExchangeTimer {
public:
    virtual ~ExchangeTimer() = default;

    // Enabling a disabled timer starts its period anew; enabling an enabled one
    // changes nothing.
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;

    // Period in milliseconds. A period of 0 never ticks, also while enabled.
    virtual void SetInterval(std::int32_t ms) = 0;
    virtual std::int32_t Interval() const = 0;
};

class PlainTimer : public ExchangeTimer {
public:
    void SetEnabled(bool on) override { enabled_ = on; }
    bool Enabled() const override { return enabled_; }
    void SetInterval(std::int32_t ms) override { interval_ = ms; }
    std::int32_t Interval() const override { return interval_; }

private:
    bool enabled_ = false; // disabled at start
    std::int32_t interval_ = 10000; // the period the window is designed with
};

// The repetition period for an `Interval` setting in seconds. The settings
// dialog puts no bounds on it: zero and negative values give 0 (no ticks, so the
// repetition never runs), values too large for the millisecond period give the
// largest period there is.
std::int32_t RepeatPeriodMs(std::int32_t intervalSeconds);

} // namespace ketra::exchange
