/*
 * Reads a file, standard input or a URL on a reader thread and hands the bytes to the host through
 * a bounded buffer. open starts the thread on readDescriptor or fetch; both push blocks through
 * append and report the end once through finish. The host side waits with waitFor and removes
 * bytes with take, which makes room for a reader held up in append. mutex_ guards the buffer, the
 * length and the end and stop states, and changed_ signals both directions. Destroying the source
 * stops and joins the thread.
 */
#include "host/stream_source.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "host/plugin_module.h"

namespace vyx::host {

namespace {

// The reader stays at most this far ahead of the host.
constexpr size_t BUFFER_LIMIT = size_t(4) << 20;
constexpr size_t READ_BLOCK = 64 * 1024;
// How often a reader blocked on its descriptor looks whether it is to stop.
constexpr int POLL_MS = 100;

// How long a wait sleeps at a time before it looks at the interrupt flag.
constexpr int WAIT_PIECE_MS = 50;

// Shared by all sources of the process. Only the pointer is kept, so the flag must outlive its use
// here; null means that no wait is interrupted.
std::atomic<const std::atomic<bool>*> interruptFlag{nullptr};

bool interrupted() {
    const std::atomic<bool>* flag = interruptFlag.load(std::memory_order_acquire);
    return flag && flag->load(std::memory_order_acquire);
}

// The match is case-sensitive and only at the start; any other spelling is opened as a file path.
bool isUrl(const std::string& location) {
    return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

}  // namespace

void StreamSource::setInterruptFlag(const std::atomic<bool>* flag) {
    interruptFlag.store(flag, std::memory_order_release);
}

std::unique_ptr<StreamSource> StreamSource::open(const std::string& location, std::string& error,
                                                 uint32_t stallSeconds) {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<StreamSource> source(new StreamSource(location));
    // Set before the thread starts, because fetch reads it without the lock.
    source->stallSeconds_ = stallSeconds;
    if (isUrl(location)) {
        // libcurl's global setup must run once and before any transfer, even when several sources
        // are opened.
        static std::once_flag curlStarted;
        std::call_once(curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        source->reader_ = std::thread([s = source.get()] { s->fetch(); });
        return source;
    }
    int fd = STDIN_FILENO;
    if (location != "-") {
        fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + location + ": " + std::strerror(errno);
            return nullptr;
        }
        // Zeroed, so that after a failed fstat the mode matches no file type and the length stays
        // 0, unknown.
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(fd);
            error = "cannot open " + location + ": it is a folder";
            return nullptr;
        }
        // A size above UINT32_MAX does not fit length_ and is left as unknown rather than cut
        // short.
        if (S_ISREG(info.st_mode) && info.st_size <= int64_t(UINT32_MAX))
            source->length_ = uint32_t(info.st_size);
    }
    // Standard input belongs to the process, so the reader closes only a descriptor opened here.
    source->reader_ = std::thread(
        [s = source.get(), fd, close = location != "-"] { s->readDescriptor(fd, close); });
    return source;
}

StreamSource::~StreamSource() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a reader about to sleep in append cannot miss the wake-up. A
        // reader in poll notices within POLL_MS, a transfer at its next callback.
        stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
}

uint32_t StreamSource::length() const {
    std::lock_guard lock(mutex_);
    return length_;
}

bool StreamSource::waitFor(size_t bytes, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    // Must be called with mutex_ held. bytes should not exceed BUFFER_LIMIT, where the reader
    // pauses; the feeder asks for at most 64 KiB.
    const auto ready = [&] { return ended_ || buffer_.size() - head_ >= bytes; };
    // In pieces, so that an interrupt (a signal's flag) ends the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (ready()) return true;
        if (interrupted()) return false;
        // Setting the interrupt flag does not notify changed_, so even an unlimited wait wakes
        // every 50 ms to look at it.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_PIECE_MS);
        if (timeoutMs != 0xFFFFFFFFu) {
            if (std::chrono::steady_clock::now() >= end) return false;
            until = std::min(until, end);
        }
        changed_.wait_until(lock, until, ready);
    }
}

size_t StreamSource::buffered() const {
    std::lock_guard lock(mutex_);
    return buffer_.size() - head_;
}

// Leaves head_ alone, so the same bytes come again from the next peek or take.
size_t StreamSource::peek(uint8_t* out, size_t size) const {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(size, buffer_.size() - head_);
    std::copy_n(buffer_.begin() + ptrdiff_t(head_), n, out);
    return n;
}

size_t StreamSource::take(std::vector<uint8_t>& out, size_t max) {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(max, buffer_.size() - head_);
    out.insert(out.end(), buffer_.begin() + ptrdiff_t(head_),
               buffer_.begin() + ptrdiff_t(head_ + n));
    // Taken bytes are first only skipped. They are erased once they make up half the buffer, so
    // many small takes do not each shift the rest: of 100 bytes, taking 30 moves head_ to 30, and
    // taking 20 more erases 50.
    head_ += n;
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(head_));
        head_ = 0;
    }
    if (n) changed_.notify_all();  // room for the reader again
    return n;
}

bool StreamSource::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::string StreamSource::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool StreamSource::append(const uint8_t* bytes, size_t size) {
    std::unique_lock lock(mutex_);
    // The test comes before the block is added, so the buffer may pass BUFFER_LIMIT by up to one
    // block. stop_ is part of the condition because nobody may take bytes any more during
    // destruction.
    changed_.wait(lock, [&] { return stop_ || buffer_.size() - head_ < BUFFER_LIMIT; });
    if (stop_) return false;
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    changed_.notify_all();
    return true;
}

// The end and its reason change under one lock, so whoever sees ended() true also finds the final
// error().
void StreamSource::finish(const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = error;
    }
    changed_.notify_all();
}

bool StreamSource::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void StreamSource::readDescriptor(int fd, bool close) {
    std::vector<uint8_t> block(READ_BLOCK);
    std::string error;
    while (!stopping()) {
        pollfd wanted{fd, POLLIN, 0};
        // The timeout brings the loop back to stopping() even when a pipe or terminal stays
        // silent; a plain read could block the destructor's join.
        const int polled = poll(&wanted, 1, POLL_MS);
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        const ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            error = "cannot read " + (location_ == "-" ? "standard input" : location_) + ": " +
                    std::strerror(errno);
            break;
        }
        // A read of 0 bytes is the normal end and leaves error empty; append fails only when the
        // source is being stopped.
        if (got == 0 || !append(block.data(), size_t(got))) break;
    }
    if (close) ::close(fd);
    finish(error);
}

// Runs one whole transfer on the reader thread. The callbacks run on it too, inside
// curl_easy_perform, so context needs no lock.
void StreamSource::fetch() {
    CURL* curl = curl_easy_init();
    if (!curl) {
        finish("cannot fetch " + location_ + ": libcurl could not start");
        return;
    }
    char message[CURL_ERROR_SIZE] = {};
    using Clock = std::chrono::steady_clock;
    struct Context {
        StreamSource* source;
        CURL* curl;
        bool lengthKnown;
        Clock::time_point lastData;  // the transfer's start, then the last bytes' arrival
        bool stalled;
    } context{this, curl, false, Clock::now(), false};
    // The plus sign turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. libcurl passes 1 as the unnamed size, so the third argument is the
    // byte count.
    const auto onData = +[](char* data, size_t, size_t size, void* user) -> size_t {
        auto& c = *static_cast<Context*>(user);
        c.lastData = Clock::now();
        // Looked up once, at the first body bytes, when the answer's headers are in. An unknown
        // length is reported as -1 and leaves length_ at 0.
        if (!c.lengthKnown) {
            c.lengthKnown = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(c.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0 && length <= curl_off_t(UINT32_MAX)) {
                // Released before append below, which locks the same non-recursive mutex.
                std::lock_guard lock(c.source->mutex_);
                c.source->length_ = uint32_t(length);
            }
        }
        // A short count makes libcurl give up the transfer.
        const bool taken = c.source->append(reinterpret_cast<const uint8_t*>(data), size);
        c.lastData = Clock::now();  // a wait for room in the buffer is no stall
        return taken ? size : 0;
    };
    // Called about once a second however the transfer goes (also while it connects or waits for
    // an answer): gives up a stream that has brought no data for the stall time.
    const auto onProgress = +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto& c = *static_cast<Context*>(user);
        if (c.source->stopping()) return 1;
        const uint32_t limit = c.source->stallSeconds_;
        // With a limit of 30 and the last data at 10 s, the first call at or after 40 s gives up.
        if (limit && Clock::now() - c.lastData >= std::chrono::seconds(limit)) {
            c.stalled = true;
            return 1;
        }
        return 0;
    };
    curl_easy_setopt(curl, CURLOPT_URL, location_.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // An HTTP status of 400 or more then fails the transfer instead of passing the error page on
    // as stream data.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which does not suit a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    // Progress calls are off by default; without this neither a stall nor a stop would be noticed
    // while no data comes.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::string error;
    // Checked first, because a stall also makes curl_easy_perform fail, with only a general abort
    // message. A transfer given up for the destructor is not reported as an error.
    if (context.stalled)
        error = "cannot fetch " + location_ + ": Stream stalled: no data for " +
                std::to_string(stallSeconds_) + " s";
    else if (result != CURLE_OK && !stopping())
        error = "cannot fetch " + location_ + ": " +
                (message[0] ? std::string(message) : curl_easy_strerror(result));
    finish(error);
}

}  // namespace vyx::host
