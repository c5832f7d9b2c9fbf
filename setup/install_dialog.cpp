#include "setup/install_dialog.h"

#include <cstdio>

namespace vyx::setup {

int runSetupDialog() {
    std::fputs(
        "tavinst: the setup dialog needs a display; use --target PATH to install without "
        "one\nTry 'tavinst --help'.\n",
        stderr);
    return 2;
}

}  // namespace vyx::setup
