/*
 * Turns seconds into a timer period, testing the limit by division because the product itself
 * could overflow: 2147483 is still multiplied, 2147484 gives the largest value.
 */
#include "exchange/ExchangeTimer.h"

#include <limits>

namespace ketra::exchange {

std::int32_t RepeatPeriodMs(std::int32_t intervalSeconds)
{
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    if (intervalSeconds <= 0)
        return 0;
    if (intervalSeconds > largest / 1000)
        return largest;
    return intervalSeconds * 1000;
}

} // namespace ketra::exchange
