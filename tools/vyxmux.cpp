// vyxmux: gives a ".vyx" movie a sound track.
#include <cstdio>
#include <new>

#include "tools/vyxmux_command.h"
#include "vyx_version.h"

int main(int argc, char** argv) {
    if (vyx::printVersionIfAsked(argc, argv, "vyxmux")) return 0;
    // Parsing and muxing both allocate, the run for whole files, so running out of memory ends
    // here as a message and status 1 instead of terminating the program.
    try {
        const vyx::VyxmuxArguments args = vyx::parseVyxmuxArguments(argc, argv);
        switch (args.command) {
            case vyx::VyxmuxArguments::Command::Help:
                std::fputs(vyx::VYXMUX_USAGE, stdout);
                return 0;
            case vyx::VyxmuxArguments::Command::UsageError:
                std::fprintf(stderr, "vyxmux: %s\nTry 'vyxmux --help'.\n", args.error.c_str());
                return 2;
            // Leaves the switch for the call below, so runVyxmux gets only arguments that passed
            // the checks.
            case vyx::VyxmuxArguments::Command::Mux:
                break;
        }
        return vyx::runVyxmux(args, stdout, stderr);
    } catch (const std::bad_alloc&) {
        std::fputs("vyxmux: not enough memory\n", stderr);
        return 1;
    }
}
