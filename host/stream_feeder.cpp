/*
 * Moves bytes from a source to a plug-in instance in blocks, limited by the plug-in's readiness,
 * an optional byte rate and MAX_OFFER. open comes first, then the host calls deliver repeatedly
 * until finished() holds. Bytes leave the source for pending_ and stay there until the plug-in
 * takes them, so a partial write loses nothing.
 */
#include "host/stream_feeder.h"

#include <algorithm>
#include <limits>

namespace vyx::host {

NPError StreamFeeder::open() {
    const NPError result = instance_.newStream(source_.location(), source_.length());
    if (result != NPERR_NO_ERROR) {
        // No stream exists after a refusal, so this sets the end state directly instead of calling
        // finish, which would destroy one; deliver then does nothing.
        finished_ = true;
        endReason_ = NPRES_NETWORK_ERR;
        error_ = "the plug-in refused the stream (error " + std::to_string(result) + ")";
    }
    return result;
}

void StreamFeeder::deliver(uint64_t elapsedMs, bool waitForData) {
    rateAllowsMoreAt_.reset();
    while (!finished_) {
        // ended() is asked before buffered(): nothing is appended after the end, so an empty
        // buffer seen then is final. The other way round, a last block could slip in between.
        if (pending_.empty() && source_.ended() && source_.buffered() == 0) {
            error_ = source_.error();
            finish(error_.empty() ? NPRES_DONE : NPRES_NETWORK_ERR);
            return;
        }
        uint64_t allowed = std::numeric_limits<uint64_t>::max();
        if (rate_) {
            // The rate counts from the stream's opening. At 3000 bytes per second, 4 ms make 12
            // bytes due; with 10 delivered, 2 are allowed. At 3 ms only 9 are due, so nothing is,
            // and the next byte is allowed at (11 * 1000 + 2999) / 3000 = 4 ms.
            const uint64_t due = rate_ * elapsedMs / 1000;
            allowed = due > delivered_ ? due - delivered_ : 0;
            if (!allowed) {
                // The first elapsed time t at which rate * t / 1000, rounded down, exceeds what
                // was delivered.
                rateAllowsMoreAt_ = ((delivered_ + 1) * 1000 + rate_ - 1) / rate_;
                return;
            }
        }
        const int32_t ready = instance_.writeReady();
        if (ready <= 0) return;
        const size_t want = size_t(std::min<uint64_t>({uint64_t(ready), allowed, MAX_OFFER}));
        // pending_ may still hold bytes from a partial write; only the shortfall is fetched,
        // behind them, which keeps the stream in order.
        if (pending_.size() < want) {
            if (waitForData) source_.waitFor(want - pending_.size(), 0xFFFFFFFFu);
            source_.take(pending_, want - pending_.size());
        }
        if (pending_.empty()) {
            if (source_.ended() && source_.buffered() == 0) continue;  // the end, above
            return;                                                    // nothing arrived yet
        }
        const size_t offered = std::min(want, pending_.size());
        const int32_t written =
            instance_.write(int32_t(delivered_), int32_t(offered), pending_.data());
        if (written < 0) {
            error_ = "the plug-in refused the stream's data (NPP_Write returned " +
                     std::to_string(written) + ")";
            finish(NPRES_NETWORK_ERR);
            return;
        }
        // Capped at what was offered, so that a larger count from the plug-in cannot push the
        // erase past the end of pending_.
        const size_t taken = std::min(size_t(written), offered);
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(taken));
        delivered_ += taken;
        if (taken == 0) return;  // offered again at the next delivery
    }
}

// Reached only from deliver's loop, which runs while finished_ is false, so a stream is destroyed
// once.
void StreamFeeder::finish(NPReason reason) {
    finished_ = true;
    endReason_ = reason;
    instance_.destroyStream(reason);
}

}  // namespace vyx::host
