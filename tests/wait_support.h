// Waits of the test programs on what another process or thread does, each ending as soon as the
// thing waited for has happened, with a deadline for when it never does: the end of a child
// process, a change in the file system, a state only /proc shows.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace vyx::test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Milliseconds left until `end` for poll(): 0 once it has passed.
inline int msUntil(steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now()).count();
    return left > 0 ? int(std::min<long long>(left, 1 << 30)) : 0;
}

// Waits until `done` holds, looking again after every change inotify reports in `watched` (a
// folder: files made, written, closed, renamed or removed in it; a file: written or closed), at
// most `limit`. Whether `done` held.
inline bool waitForFileChange(const std::filesystem::path& watched,
                              const std::function<bool()>& done, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return done();
    // Watched before the first look, so that no change between the look and the wait is missed.
    const bool watching = ::inotify_add_watch(fd, watched.c_str(),
                                              IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                                  IN_DELETE | IN_ATTRIB) >= 0;
    bool held = done();
    while (watching && !held && msUntil(end) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, msUntil(end)) > 0) {
            alignas(inotify_event) char events[4096];
            while (::read(fd, events, sizeof events) > 0) {}
        }
        held = done();
    }
    ::close(fd);
    return held;
}

// Waits at most `limit` for the child `pid` to end, on a descriptor of the process (Linux 5.3
// on); kills it when it does not. Returns the wait status, or -1 when it had to be killed.
inline int waitForExit(pid_t pid, milliseconds limit) {
    int status = 0;
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        const auto end = steady_clock::now() + limit;
        pollfd p{fd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, msUntil(end))) < 0 && errno == EINTR) {}
        ::close(fd);
        if (ready > 0 && ::waitpid(pid, &status, 0) == pid) return status;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// For a state of another process that nothing announces (what /proc shows of it): looks every
// 10 ms until `done` holds, at most `limit`. Whether it held.
inline bool pollUntil(const std::function<bool()>& done, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// True while the process is blocked in an open (as in opening a FIFO nobody reads).
inline bool blockedInOpen(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_openat;
}

}  // namespace vyx::test
