// The kernel of the web build (see page_kernel.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/kernel.h"

namespace vyx::web {

class PageKernel final : public platform::Kernel {
public:
    uint32_t tickCount() override { return now_; }
    void sleep(uint32_t ms) override { now_ += ms; }
    std::unique_ptr<platform::KernelThread> startThread(std::function<void()>) override {
        return nullptr;
    }
    // The time of the player being stepped.
    void setNow(uint32_t now) { now_ = now; }

private:
    uint32_t now_ = 0;
};

PageKernel& pageKernel();

}  // namespace vyx::web
