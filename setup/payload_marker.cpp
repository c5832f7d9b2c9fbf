#include "setup/installer.h"

namespace vyx::setup {

// The only place the setup program holds these 9 characters: the build checks it.
const char PAYLOAD_MARKER[10] = "DataStart";

}  // namespace vyx::setup
