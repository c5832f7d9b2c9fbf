// The numbers the page's script (vyx-player.js) compares the module's answers with, by the names
// the script uses for them. The script does not repeat them: the web build prints this table
// (web/generate/page_constants.cpp) and scripts/build-web.sh puts the values into the script as
// it minifies it, so that both always hold the C++ values.
#pragma once

#include <cstdint>

#include "plugin/display.h"
#include "plugin/embed_parameters.h"
#include "plugin/player_core.h"
#include "web/web_midi.h"
#include "web/web_sound.h"

namespace vyx::web {

// What vyx_step returns: the actions the page carries out itself.
enum StepResult : int32_t {
    STEP_WAIT = 0,          // step again at vyx_until()
    STEP_WAIT_EVENT = 1,    // step again when data arrives, the stream ends or the user clicks
    STEP_PAINT = 2,         // paint: vyx_render(), then step again
    STEP_PAUSE_SOUND = 3,   // pause the sound output, then step again
    STEP_RESUME_SOUND = 4,  // resume the sound output, then step again
    STEP_FINISHED = 5,      // the player has ended: vyx_finish_reason()
};

struct PageConstant {
    const char* name;
    int32_t value;
};

// The script counts a player as begun in the states from Playing up to Finished: the states
// between them are those of playback, the pre-roll's come before.
static_assert(plugin::PlayerState::Playing > plugin::PlayerState::PreRollMeasure &&
              plugin::PlayerState::Finished > plugin::PlayerState::FrameShown);

inline constexpr PageConstant PAGE_CONSTANTS[] = {
    {"STEP_WAIT", STEP_WAIT},
    {"STEP_WAIT_EVENT", STEP_WAIT_EVENT},
    {"STEP_PAINT", STEP_PAINT},
    {"STEP_PAUSE_SOUND", STEP_PAUSE_SOUND},
    {"STEP_RESUME_SOUND", STEP_RESUME_SOUND},
    {"STEP_FINISHED", STEP_FINISHED},
    // vyx_finish_reason's answers
    {"FINISH_LAST_FRAME", int32_t(plugin::FinishReason::LastFrame)},
    {"FINISH_NO_MEMORY", int32_t(plugin::FinishReason::NoMemory)},
    {"FINISH_NOT_A_MOVIE", int32_t(plugin::FinishReason::NotAMovie)},
    {"FINISH_SOURCE_ENDED", int32_t(plugin::FinishReason::SourceEnded)},
    // vyx_player_state's answers
    {"PLAYER_PLAYING", int32_t(plugin::PlayerState::Playing)},
    {"PLAYER_FINISHED", int32_t(plugin::PlayerState::Finished)},
    // vyx_control_word's: paused, and the rule of "startpaused", a threshold no stream reaches
    {"CONTROL_PAUSED", plugin::CONTROL_PAUSED},
    {"CONTROL_THRESHOLD_MASK", plugin::CONTROL_THRESHOLD_MASK},
    {"CONTROL_START_PAUSED", plugin::CONTROL_START_PAUSED},
    // the rate of vyx_sound_samples
    {"SOUND_RATE", int32_t(SOUND_RATE)},
    // vyx_midi_next's answers
    {"MIDI_SEND", WebMidi::SEND},
    {"MIDI_WAIT", WebMidi::WAIT},
    // the highest window "aspect" makes, as in the plug-in
    {"MAX_WINDOW_HEIGHT", plugin::MAX_WINDOW_HEIGHT},
};

}  // namespace vyx::web
