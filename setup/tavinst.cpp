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
    "Without options the setup dialog proposes a folder your web browser reads plug-ins\n"
    "from (MOZ_PLUGIN_PATH, the browser's own plugins folder, /usr/lib/mozilla/plugins\n"
    "when you may write it, else ~/.mozilla/plugins) and installs there on Finish.\n"
    "\n"
    "  --target PATH   install the plug-in as PATH without a window (into a folder:\n"
    "                  as PATH/npvyxrun.so); messages go to stderr\n"
    "  --help          show this help\n"
    "\n"
    "Exit status: 0 installed, 1 failed, 2 usage error.\n";

int usageError(const char* message) {
    std::fprintf(stderr, "tavinst: %s\nTry 'tavinst --help'.\n", message);
    return 2;
}

// Message boxes on stderr, every line of the text after the program's name: nobody answers, so
// a Retry or Cancel question is cancelled.
vyx::setup::Answer printMessage(const char* text, const char* caption, vyx::setup::Buttons) {
    std::string lines = text;
    for (size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += 10)
        lines.replace(at, 1, "\ntavinst: ");
    std::fprintf(stderr, "tavinst: %s: %s\n", caption, lines.c_str());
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
    const std::string path = installPath(target);
    if (path != target) std::fprintf(stderr, "tavinst: %s is a folder: installing as %s\n",
                                     target.c_str(), path.c_str());
    if (!install(ownExecutable(), path, printMessage)) return 1;
    std::fprintf(stderr, "tavinst: %s: %s\n", SUCCESS_CAPTION, SUCCESS_TEXT);
    return 0;
}
