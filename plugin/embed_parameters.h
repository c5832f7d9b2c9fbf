// The parameter fields of a plug-in instance and the embed parameters that set them: a page
// author's EMBED attributes ("fps", "repeat", "datarate", ...) applied one by one, in the order
// the browser lists them.
#pragma once

#include <cstdint>
#include <optional>

namespace vyx::plugin {

// flags
constexpr uint32_t FLAG_NO_START_PICTURE = 0x1;  // "nostartpict"
constexpr uint32_t FLAG_SHOW_FIRST_FRAME = 0x2;  // "showfirstframe": pause at the first picture
// options
constexpr uint32_t OPTION_REPEAT = 0x400;

// controlWord: before playback the pre-roll rule, during playback the pause switch.
constexpr int32_t CONTROL_PLAYING = 0;
constexpr int32_t CONTROL_PAUSED = -1;
constexpr int32_t CONTROL_WAIT_DATA = 0x40000000;  // "waitdata": a byte threshold follows
constexpr int32_t CONTROL_THRESHOLD_MASK = 0x0FFFFFFF;
constexpr int32_t CONTROL_START_PAUSED = 0x40FFFFFF;  // a threshold no stream buffer reaches

constexpr int32_t DEFAULT_FPS = 10;
constexpr int32_t DEFAULT_SNR = 10;
constexpr int32_t DEFAULT_CONTROL_WORD = -10;  // start after 100 ms

// What an instance's parameters set: the instance's own fields and those it sets in the player.
struct PlayerSettings {
    uint32_t flags = 0;
    int32_t fps = DEFAULT_FPS;  // display slots per second; negative = skip mode
    int32_t lowPassFilter = 1;  // nonzero: pictures enlarged 2x before drawing
    float aspect = 0.0f;        // width : height imposed on the window; 0 or less = none
    int32_t snr = DEFAULT_SNR;  // dither amplitude; 0 = none
    int32_t controlWord = DEFAULT_CONTROL_WORD;
    int32_t noSound = 0;
    int32_t noMidi = 0;
    uint32_t options = 0;
};

// Leading white space, an optional sign, then decimal digits up to the first other character;
// no digits (or no text) reads as 0. Values beyond the 32-bit range saturate.
int32_t readDecimalInteger(const char* text);

// The same for a real number: leading white space, an optional sign, digits with an optional
// fraction and an optional exponent; no number reads as 0. Independent of the C locale.
double readDecimalReal(const char* text);

// Applies one attribute: `name` is compared without regard to letter case with the names of the
// parameter table, in the table's order, and a match sets its fields from `value` (which may be
// null; parameters that act on their name alone ignore it). Returns false for an unknown name.
bool applyEmbedParameter(PlayerSettings& settings, const char* name, const char* value);

// The window height that "aspect" imposes on a window `clientWidth` pixels wide: clientWidth /
// aspect truncated toward zero; none when aspect is not above 0.
std::optional<int> aspectCorrectedHeight(int clientWidth, float aspect);

}  // namespace vyx::plugin
