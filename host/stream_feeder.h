// Pushes a source's bytes to an instance as a browser pushes a stream: NPP_NewStream, then blocks
// through NPP_WriteReady / NPP_Write (never more than WriteReady allows; what NPP_Write did not
// take is offered again later), and NPP_DestroyStream once everything arrived and was taken.
// An optional byte rate holds delivery back, as a slow network would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/stream_source.h"

namespace vyx::host {

// The most one NPP_Write offers.
inline constexpr size_t MAX_OFFER = 64 * 1024;

class StreamFeeder {
public:
    // `rate`: bytes per second; 0 for no limit.
    StreamFeeder(Instance& instance, StreamSource& source, uint64_t rate)
        : instance_(instance), source_(source), rate_(rate) {}

    // NPP_NewStream with the source's location and length. A refused stream counts as finished.
    NPError open();

    // Hands the plug-in what is due `elapsedMs` after the stream opened: as long as the plug-in
    // is ready for bytes, the rate allows more and bytes are there. With `waitForData` it waits
    // (in real time) for the bytes it is about to offer until they have arrived or the source has
    // ended, so that what is offered when depends on nothing but the data; without, it offers
    // what has arrived. Ends the stream (NPP_DestroyStream) once the source has ended and every
    // byte was taken: NPRES_DONE, or NPRES_NETWORK_ERR after a source failure or a negative
    // NPP_Write.
    void deliver(uint64_t elapsedMs, bool waitForData);

    bool finished() const { return finished_; }
    NPReason endReason() const { return endReason_; }
    // Bytes the plug-in took.
    uint64_t delivered() const { return delivered_; }
    // When deliver last stopped because the rate allowed no more: the elapsed time at which it
    // allows the next byte. None otherwise (nothing held back by the rate).
    std::optional<uint64_t> rateAllowsMoreAt() const { return rateAllowsMoreAt_; }
    // Why the stream ended badly, empty otherwise.
    const std::string& error() const { return error_; }

private:
    void finish(NPReason reason);

    Instance& instance_;
    StreamSource& source_;
    const uint64_t rate_;
    std::vector<uint8_t> pending_;  // taken from the source, not yet taken by the plug-in
    uint64_t delivered_ = 0;
    bool finished_ = false;
    NPReason endReason_ = NPRES_DONE;
    std::optional<uint64_t> rateAllowsMoreAt_;
    std::string error_;
};

}  // namespace vyx::host
