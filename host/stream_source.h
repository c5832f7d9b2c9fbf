// Where a stream's bytes come from: a file, standard input ("-"), or an http or https URL fetched
// with libcurl. A reader thread moves the bytes into a buffer as they arrive, so that the host's
// loop takes them without ever blocking on the source.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::host {

inline constexpr long MAX_REDIRECTS = 10;

class StreamSource {
public:
    // Starts reading `location`: "-" is standard input, "http://..." and "https://..." are
    // fetched, anything else is a file path. Null with `error` set when a file cannot be opened;
    // a URL's failures arrive later, as error().
    // A URL whose transfer brings no data for `stallSeconds` (0: no limit) fails with "Stream
    // stalled: no data for N s"; it follows at most MAX_REDIRECTS redirects.
    static std::unique_ptr<StreamSource> open(const std::string& location, std::string& error,
                                              uint32_t stallSeconds = 30);
    // The process's interrupt flag (a signal handler sets it; null: none): every waitFor ends
    // within WAIT_PIECE_MS once it is set, and returns false.
    static void setInterruptFlag(const std::atomic<bool>* flag);
    // Stops the reader thread (abandoning what has not arrived) and waits for it.
    ~StreamSource();

    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    const std::string& location() const { return location_; }
    // The whole length in bytes when known (a regular file's size, an HTTP Content-Length that
    // has arrived); 0 otherwise.
    uint32_t length() const;

    // Waits in real time until `bytes` bytes are buffered or nothing more will arrive, at most
    // `timeoutMs` (0xFFFFFFFF: no limit). True when one of the two holds; false also once the
    // interrupt flag is set.
    bool waitFor(size_t bytes, uint32_t timeoutMs);
    // Bytes that arrived and have not been taken.
    size_t buffered() const;
    // Copies up to `size` buffered bytes to `out` without taking them; returns how many.
    size_t peek(uint8_t* out, size_t size) const;
    // Moves up to `max` buffered bytes to the end of `out`; returns how many.
    size_t take(std::vector<uint8_t>& out, size_t max);
    // True once nothing more will arrive: the data's end, or a failure (error()).
    bool ended() const;
    // What ended the source early (a read error, an HTTP failure); empty otherwise.
    std::string error() const;

private:
    explicit StreamSource(std::string location) : location_(std::move(location)) {}

    void readDescriptor(int fd, bool close);
    void fetch();
    // Reader thread: appends bytes, waiting while the buffer is full; false once stopping.
    bool append(const uint8_t* bytes, size_t size);
    void finish(const std::string& error);
    bool stopping() const;

    const std::string location_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> buffer_;  // bytes from head_ on are buffered
    size_t head_ = 0;
    uint32_t length_ = 0;
    bool ended_ = false;
    bool stop_ = false;
    std::string error_;
    uint32_t stallSeconds_ = 30;
    std::thread reader_;
};

}  // namespace vyx::host
