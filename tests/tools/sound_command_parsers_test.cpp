// The argument parsers of vyxdec sound and midi and of vyxmux, called without running the
// programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/parser_arguments.h"
#include "tools/vyxdec_command.h"
#include "tools/vyxmux_command.h"

namespace vyx {
namespace {

// vyxmux's parser on `args`, expected to give `command` with `error` ("" for none).
VyxmuxArguments parseVyxmux(const std::vector<const char*>& args, VyxmuxArguments::Command command,
                            const char* error) {
    // The parser runs inside parseArguments while the argv array still exists. argc leaves out the
    // closing null pointer, so an empty list of arguments still gives argc 1, the program's name
    // alone.
    const VyxmuxArguments a = test::parseArguments("vyxmux", args, parseVyxmuxArguments);
    // Both checks are EXPECT, so a mismatch is reported and the result still goes back to the
    // caller, which can go on to compare the fields.
    EXPECT_EQ(a.command, command) << error;
    EXPECT_EQ(a.error, error);
    return a;
}

// sound and midi: a movie in, one file out.
TEST(VyxdecSoundArguments, FileAndWavOrMid) {
    using Command = VyxdecArguments::Command;
    // Two kinds of mistake have messages of their own. A wrong number of operands, too few or too
    // many, gives "takes exactly"; the right number with an empty name among them gives "needs".
    // The empty name is tried in each position, since either one alone must be refused.
    const struct {
        std::vector<const char*> args;
        Command command;
        const char* error;
    } cases[] = {
        {{"sound", "m.vyx", "o.wav"}, Command::Sound, ""},
        {{"sound", "m.vyx"}, Command::UsageError, "sound takes exactly FILE and OUT.wav"},
        {{"sound", "m.vyx", "o.wav", "x"},
         Command::UsageError,
         "sound takes exactly FILE and OUT.wav"},
        {{"sound", "", "o.wav"}, Command::UsageError, "sound needs FILE and OUT.wav"},
        {{"sound", "m.vyx", ""}, Command::UsageError, "sound needs FILE and OUT.wav"},
        {{"midi", "m.vyx", "o.mid"}, Command::Midi, ""},
        {{"midi", "m.vyx"}, Command::UsageError, "midi takes exactly FILE and OUT.mid"},
        {{"midi", "m.vyx", "o.mid", "x"},
         Command::UsageError,
         "midi takes exactly FILE and OUT.mid"},
        {{"midi", "", "o.mid"}, Command::UsageError, "midi needs FILE and OUT.mid"},
        {{"midi", "m.vyx", ""}, Command::UsageError, "midi needs FILE and OUT.mid"},
    };
    for (const auto& c : cases) {
        const VyxdecArguments a = test::parseArguments("vyxdec", c.args, parseVyxdecArguments);
        EXPECT_EQ(a.command, c.command) << c.error;
        EXPECT_EQ(a.error, c.error);
        // The file names are compared for accepted lines only; a refused line is held to its
        // command and message.
        if (c.command == Command::UsageError) continue;
        EXPECT_EQ(a.file, "m.vyx");
        // sound and midi fill different fields, so the command picks both the field and the name
        // expected in it. Another accepted command added to the table would fall into the midi
        // branch here.
        EXPECT_EQ(c.command == Command::Sound ? a.wavPath : a.midiPath,
                  c.command == Command::Sound ? "o.wav" : "o.mid");
    }
    // The usage text has to show the operands in the order the table above uses them.
    EXPECT_NE(std::string(VYXDEC_USAGE).find("vyxdec sound FILE OUT.wav"), std::string::npos);
    EXPECT_NE(std::string(VYXDEC_USAGE).find("vyxdec midi FILE OUT.mid"), std::string::npos);
}

// Command lines that are taken: the coding and the rate they choose.
TEST(VyxmuxArguments, CodingsAndRates) {
    using Command = VyxmuxArguments::Command;
    // The factor is what 22050 is divided by: 11025 gives 2, 5512 gives 4 (22050 / 4 is 5512.5,
    // written without its fraction), and no --sound-rate gives 1. Without --sound-coding the
    // coding is Delta4. The input movie may stand before the options or after them, as the second
    // row shows.
    const struct {
        std::vector<const char*> args;
        Command command;
        SoundCoding coding;
        int factor;
        const char* error;
    } cases[] = {
        {{"in.vyx", "--sound", "s.wav", "-o", "out.vyx"}, Command::Mux, SoundCoding::Delta4, 1, ""},
        {{"--sound", "s.wav", "--sound-coding", "dm1", "--sound-rate", "5512", "-o", "out.vyx",
          "in.vyx"},
         Command::Mux,
         SoundCoding::Dm1,
         4,
         ""},
        {{"in.vyx", "--sound", "s.wav", "--sound-coding", "delta8", "--sound-rate", "11025", "-o",
          "out.vyx"},
         Command::Mux,
         SoundCoding::Delta8,
         2,
         ""},
        {{"in.vyx", "--sound", "s.mp3", "--sound-coding", "mpeg", "-o", "out.vyx"},
         Command::Mux,
         SoundCoding::Mpeg,
         1,
         ""},
        {{"in.vyx", "--help"}, Command::Help, SoundCoding::Delta4, 1, ""},
        {{"in.vyx", "--sound", "s.wav", "--sound-coding", "celp", "-o", "out.vyx"},
         Command::Mux,
         SoundCoding::Celp,
         1,
         ""},
    };
    for (const auto& c : cases) {
        const VyxmuxArguments a = parseVyxmux(c.args, c.command, c.error);
        // --help is taken without --sound or -o, so its row has no file names to compare; the
        // coding and factor written there only fill the struct.
        if (c.command != Command::Mux) continue;
        EXPECT_EQ(a.input, "in.vyx");
        EXPECT_EQ(a.output, "out.vyx");
        EXPECT_EQ(a.coding, c.coding);
        EXPECT_EQ(a.factor, c.factor);
    }
}

// Some of these lines have more than one mistake, and the expected message fixes which one is
// reported. The empty list lacks everything and names the input movie first; the line with 'adpcm'
// also lacks --sound and -o, yet the bad value wins. Changing the order of the parser's checks can
// therefore break rows whose own rule is untouched.
TEST(VyxmuxArguments, UsageErrors) {
    // The --mp3-bitrate row names no coding, so the default delta4 applies and the bitrate is
    // refused. The numeric rows lie just outside or beyond their ranges: 0 where --fps starts at
    // 1, 1500 where --lead ends at 1000.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{}, "missing the input movie IN.vyx"},
        {{"in.vyx", "-o", "out.vyx"}, "missing --sound FILE or --midi FILE"},
        {{"in.vyx", "--sound", "s.wav"}, "missing -o OUT.vyx"},
        {{"in.vyx", "--sound"}, "--sound needs a value"},
        {{"in.vyx", "--sound-coding", "adpcm"},
         "unknown sound coding 'adpcm' (delta8, delta4, dm2, dm1, mpeg or celp)"},
        {{"in.vyx", "--sound", "s", "--sound-coding", "celp", "--sound-rate", "11025", "-o", "o"},
         "--sound-rate applies to the sample codings, not to celp"},
        {{"in.vyx", "--sound-rate", "44100"}, "--sound-rate must be 22050, 11025 or 5512"},
        {{"in.vyx", "--sound", "s", "--sound-coding", "mpeg", "--sound-rate", "11025", "-o", "o"},
         "--sound-rate applies to the sample codings, not to mpeg"},
        {{"in.vyx", "--sound", "s", "--mp3-bitrate", "64", "-o", "o"},
         "--mp3-bitrate applies to --sound-coding mpeg only"},
        {{"in.vyx", "--fps", "0"}, "--fps must be a number from 1 to 1000"},
        {{"in.vyx", "--lead", "1500"}, "--lead must be a number of milliseconds from 0 to 1000"},
        {{"in.vyx", "other.vyx"}, "unexpected argument 'other.vyx'"},
    };
    // The returned arguments are dropped, because a refused line is checked for nothing but its
    // command and message.
    for (const auto& c : cases) parseVyxmux(c.args, VyxmuxArguments::Command::UsageError, c.error);
}

// Either --sound or --midi is enough for a movie, and both may be given together. Options that
// describe the sound are refused when only --midi is there, while --fps and --lead are accepted
// with it.
TEST(VyxmuxArguments, MusicBesideOrInsteadOfSound) {
    using Command = VyxmuxArguments::Command;
    // In the refused rows the empty sound and midi only fill the struct. A --midi at the end of
    // the line and a --midi with an empty name are different mistakes with different messages.
    const struct {
        std::vector<const char*> args;
        Command command;
        const char* sound;
        const char* midi;
        const char* error;
    } cases[] = {
        {{"in.vyx", "--midi", "m.mid", "-o", "out.vyx"}, Command::Mux, "", "m.mid", ""},
        {{"in.vyx", "--midi", "m.mid", "--sound", "s.wav", "-o", "out.vyx"},
         Command::Mux,
         "s.wav",
         "m.mid",
         ""},
        {{"in.vyx", "--midi", "m.mid", "--fps", "25", "--lead", "200", "-o", "out.vyx"},
         Command::Mux,
         "",
         "m.mid",
         ""},
        {{"in.vyx", "--midi"}, Command::UsageError, "", "", "--midi needs a value"},
        {{"in.vyx", "--midi", "", "-o", "o"},
         Command::UsageError,
         "",
         "",
         "--midi needs a file name"},
        {{"in.vyx", "--midi", "m.mid", "--sound-coding", "dm1", "-o", "o"},
         Command::UsageError,
         "",
         "",
         "--sound-coding, --sound-rate and --mp3-bitrate apply to --sound"},
        {{"in.vyx", "--midi", "m.mid", "--sound-rate", "11025", "-o", "o"},
         Command::UsageError,
         "",
         "",
         "--sound-coding, --sound-rate and --mp3-bitrate apply to --sound"},
    };
    for (const auto& c : cases) {
        const VyxmuxArguments a = parseVyxmux(c.args, c.command, c.error);
        if (c.command != Command::Mux) continue;
        // An option that was not given leaves its name empty, so the music-only rows also prove
        // that no sound was picked up.
        EXPECT_EQ(a.sound, c.sound);
        EXPECT_EQ(a.midi, c.midi);
    }
    EXPECT_NE(std::string(VYXMUX_USAGE).find("vyxmux IN.vyx --midi FILE.mid"), std::string::npos);
}

}  // namespace
}  // namespace vyx
