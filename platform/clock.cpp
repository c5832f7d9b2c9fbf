/*
 * Measures milliseconds on the steady clock and sleeps through the standard thread library, with
 * one shared instance for the process.
 */
#include "platform/clock.h"

#include <thread>

namespace vyx::platform {

uint32_t SystemClock::tickCount() {
    const auto elapsed = std::chrono::steady_clock::now() - origin_;
    // Narrowing keeps the count modulo 2^32: 4294967297 ms reads as 1.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void SystemClock::sleep(uint32_t ms) {
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace vyx::platform
