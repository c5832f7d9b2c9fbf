/*
 * Runs bodies on std::thread behind a handle that records when they return, and looks up the
 * process's kernel through one atomic pointer, falling back to the system's.
 */
#include "platform/kernel.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace vyx::platform {

namespace {

class SystemThread final : public KernelThread {
public:
    // The running body's thread stores into finished_ through a raw pointer, so this object must
    // outlive it.
    ~SystemThread() override { join(); }
    bool finished() const override { return finished_.load(std::memory_order_acquire); }
    void join() override {
        if (thread_.joinable()) thread_.join();
    }

    std::thread thread_;
    std::atomic<bool> finished_{false};
};

std::atomic<Kernel*> installedKernel{nullptr};

}  // namespace

std::unique_ptr<KernelThread> SystemKernel::startThread(std::function<void()> body) {
    auto thread = std::make_unique<SystemThread>();
    SystemThread* handle = thread.get();
    try {
        handle->thread_ = std::thread([handle, body = std::move(body)] {
            body();
            handle->finished_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // thread_ is still empty here, so destroying the handle joins nothing.
        return nullptr;
    }
    return thread;
}

// Constructor and destructor each look the kernel up, so it must not be swapped while a scope is
// open.
OutputWork::OutputWork() { processKernel().beginOutputWork(); }
OutputWork::~OutputWork() { processKernel().endOutputWork(); }

Kernel& processKernel() {
    static SystemKernel systemKernel;
    Kernel* kernel = installedKernel.load(std::memory_order_acquire);
    return kernel ? *kernel : systemKernel;
}

void setProcessKernel(Kernel* kernel) { installedKernel.store(kernel, std::memory_order_release); }

}  // namespace vyx::platform
