// tavinst: the setup program that carries the player plug-in and installs it.
//
//   tavinst                 the setup dialog
//   tavinst --target PATH   installs as PATH without a window (for scripts and packagers)
#include <cstdio>
#include <cstring>
#include <string>

#include "setup/install_dialog.h"
#include "setup/installer.h"
#include "vyx_version.h"

namespace {

const char USAGE[] =
    "Usage: tavinst [--target PATH]\n"
    "Installs the Tavrio player plug-in (npvyxrun.so), which this program carries.\n"
    "\n"
    "Without options the setup dialog proposes the plug-in folder of your web browser\n"
    "(the program that opens .html files) and installs there on Finish.\n"
    "\n"
    "  --target PATH   install the plug-in as PATH without a window; messages go to\n"
    "                  stderr; exit status 0 on success, 1 on failure\n"
    "  --help          show this help\n";

int usageError(const char* message) {
    std::fprintf(stderr, "tavinst: %s\nTry 'tavinst --help'.\n", message);
    return 2;
}

// Message boxes on stderr: nobody answers, so a Retry or Cancel question is cancelled.
vyx::setup::Answer printMessage(const char* text, const char* caption, vyx::setup::Buttons) {
    std::fprintf(stderr, "tavinst: %s: %s\n", caption, text);
    return vyx::setup::Answer::Cancel;
}

}  // namespace

int main(int argc, char** argv) {
    if (vyx::printVersionIfAsked(argc, argv, "tavinst")) return 0;
    using namespace vyx::setup;
    std::string target;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (argument == "--target" || argument.rfind("--target=", 0) == 0) {
            if (argument == "--target") {
                if (++i >= argc) return usageError("--target needs a path");
                target = argv[i];
            } else {
                target = argument.substr(std::strlen("--target="));
            }
            if (target.empty()) return usageError("--target needs a path");
            haveTarget = true;
            continue;
        }
        return usageError(("unknown argument: " + argument).c_str());
    }
    if (!haveTarget) return runSetupDialog();
    if (!install(ownExecutable(), target, printMessage)) return 1;
    std::fprintf(stderr, "tavinst: %s: %s\n", SUCCESS_CAPTION, SUCCESS_TEXT);
    return 0;
}
