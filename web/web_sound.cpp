#include "web/web_sound.h"

namespace vyx::web {

bool WebSound::handleChunk(int tag, const uint8_t*, uint32_t, bool, bool) {
    if (tag == 0) {
        samples_.clear();
        mode_ = 0;
    }
    return false;
}

}  // namespace vyx::web
