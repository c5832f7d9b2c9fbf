/*
 * Wraps open, getc_unlocked and writev so that a failure becomes a question to the user and the
 * answer becomes an IoResult. Both transfer loops repeat silently after EINTR, once they have
 * checked the observer for a cancel; other failures go through ask(), whose retry flag tells the
 * loop to go round again or to return the result at once. The position is kept across questions,
 * so a retry resumes at the first byte not yet transferred.
 */
#include "compressor/retrying_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vyx {

std::string withReason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

IoResult ask(JobObserver& observer, const Question& question, bool& retry,
             const std::string& detail) {
    const Answer answer = detail.empty()
                              ? observer.askAbortRetryIgnore(question.text, question.caption)
                              : observer.askWithDetail(question.text, question.caption, detail);
    // Cleared before the first return: callers test retry, not the result, to decide whether to go
    // on.
    retry = false;
    if (observer.cancelRequested()) return IoResult::JobEnded;
    switch (answer) {
        case Answer::Abort:
            observer.setStatus(question.abortStatus);
            return IoResult::JobEnded;
        case Answer::Ignore:
            return IoResult::Ignored;
        case Answer::Retry:
            break;
    }
    retry = true;
    // Done only fills the return value here; with retry set, both loops ignore it.
    return IoResult::Done;
}

int openUnlessCancelled(const char* path, int flags, mode_t mode, JobObserver& observer) {
    int fd;
    // A cancel also leaves fd negative, so callers must ask the observer to tell it from a failed
    // open.
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR && !observer.cancelRequested());
    return fd;
}

IoResult readWithRetry(std::FILE* file, uint8_t* destination, size_t length, JobObserver& observer,
                       const std::string& path) {
    for (size_t i = 0; i < length; ++i) {
        int c;
        while ((c = getc_unlocked(file)) == EOF) {
            const bool failed = std::ferror(file);
            const int error = errno;
            const bool interrupted = failed && error == EINTR;
            // A left-over error flag would make a later plain end of file look like a failed read.
            std::clearerr(file);
            if (interrupted) {
                if (observer.cancelRequested()) return IoResult::JobEnded;
                continue;
            }
            std::string detail;
            if (!path.empty())
                detail = failed ? withReason(path, error)
                                : path + ": ends before the bytes its header announces (cut short)";
            bool retry;
            const IoResult r = ask(observer, messages::READ_ERROR, retry, detail);
            if (!retry) return r;
        }
        destination[i] = uint8_t(c);
    }
    return IoResult::Done;
}

IoResult writeWithRetry(int fd, const iovec* parts, int count, JobObserver& observer,
                        const std::string& path) {
    // A copy, as the loop advances bases and lengths while the caller's parts stay const. Empty
    // parts are dropped, so a request of no bytes returns Done without a system call.
    std::vector<iovec> rest;
    for (int i = 0; i < count; ++i)
        if (parts[i].iov_len > 0) rest.push_back(parts[i]);
    size_t first = 0;  // the first part with bytes still to write
    while (first < rest.size()) {
        const ssize_t n = ::writev(fd, rest.data() + first, int(rest.size() - first));
        if (n < 0 && errno == EINTR) {
            if (observer.cancelRequested()) return IoResult::JobEnded;
            continue;
        }
        // Steps over what was written. With parts of 4 and 10 bytes and n = 7, the first part is
        // used up, then the second moves on by 3 and keeps 7. A negative n counts as no progress.
        for (size_t done = n > 0 ? size_t(n) : 0; done > 0;) {
            const size_t step = std::min(done, rest[first].iov_len);
            rest[first].iov_base = static_cast<uint8_t*>(rest[first].iov_base) + step;
            rest[first].iov_len -= step;
            done -= step;
            if (rest[first].iov_len == 0) ++first;
        }
        if (first == rest.size()) break;
        std::string detail;
        if (!path.empty())
            detail = n < 0 ? withReason(path, errno)
                           : path + ": only part of the data was written (the disk may be full)";
        bool retry;
        const IoResult r = ask(observer, messages::WRITE_ERROR, retry, detail);
        if (!retry) return r;
    }
    return IoResult::Done;
}

IoResult writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer) {
    const iovec whole{const_cast<uint8_t*>(source), length};
    return writeWithRetry(fd, &whole, 1, observer);
}

}  // namespace vyx
