/*
 * Checks how embed attributes turn into PlayerSettings, and the number readers and height
 * calculation behind them. The helper apply feeds name and value pairs in order to
 * applyEmbedParameter, starting from default settings, so a case can show where a later attribute
 * replaces, negates or leaves alone what an earlier one set. The tables then compare whole
 * settings through same, and describe prints both sides when they differ.
 */
#include "plugin/embed_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/post_processing.h"

namespace vyx::plugin {
namespace {

using Attributes = std::vector<std::pair<const char*, const char*>>;

// Ignores whether a name was recognised, so lists may contain unknown attributes, as a real page
// does with its width or height.
PlayerSettings apply(const Attributes& attributes) {
    PlayerSettings settings;
    for (const auto& [name, value] : attributes) applyEmbedParameter(settings, name, value);
    return settings;
}

// Compares nine fields one by one. A field added to PlayerSettings has to be added here and in
// describe, or a difference in it would go unnoticed. The exact comparison of aspect is fine
// because both sides come from the same decimal number.
bool same(const PlayerSettings& a, const PlayerSettings& b) {
    return a.flags == b.flags && a.fps == b.fps && a.lowPassFilter == b.lowPassFilter &&
           a.aspect == b.aspect && a.snr == b.snr && a.controlWord == b.controlWord &&
           a.noSound == b.noSound && a.noMidi == b.noMidi && a.options == b.options;
}

std::string describe(const PlayerSettings& s) {
    return "flags " + std::to_string(s.flags) + " fps " + std::to_string(s.fps) + " lpf " +
           std::to_string(s.lowPassFilter) + " aspect " + std::to_string(s.aspect) + " snr " +
           std::to_string(s.snr) + " control " + std::to_string(s.controlWord) + " sound " +
           std::to_string(s.noSound) + " midi " + std::to_string(s.noMidi) + " options " +
           std::to_string(s.options);
}

TEST(EmbedParameters, DefaultsOfANewInstance) {
    const PlayerSettings s;
    EXPECT_EQ(s.fps, 10);
    EXPECT_EQ(s.lowPassFilter, 1);
    EXPECT_EQ(s.snr, 10);
    EXPECT_EQ(s.controlWord, -10);
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.options, 0u);
    EXPECT_EQ(s.noSound, 0);
    EXPECT_EQ(s.noMidi, 0);
    EXPECT_EQ(s.aspect, 0.0f);
}

TEST(EmbedParameters, AttributesInTheirOrder) {
    struct Case {
        const char* name;
        Attributes attributes;
        PlayerSettings expected;
    };
    // Starts from the defaults and changes the named fields, so each case also checks that its
    // attributes left the other fields untouched.
    auto with = [](auto change) {
        PlayerSettings s;
        change(s);
        return s;
    };
    // skipframes negates the frame rate of the moment. Before fps its effect is lost, because 10
    // becomes -10 and is then overwritten by 12, and used twice it goes from 10 to -10 and back. A
    // huge negative rate is first clamped to INT32_MIN, whose negation does not fit, so the result
    // is INT32_MAX.
    const Case cases[] = {
        {"names in any letter case", {{"FPS", "25"}}, with([](auto& s) { s.fps = 25; })},
        {"skipframes before fps is overwritten",
         {{"skipframes", nullptr}, {"fps", "12"}},
         with([](auto& s) { s.fps = 12; })},
        {"fps then skipframes", {{"fps", "12"}, {"SkipFrames", ""}}, with([](auto& s) {
             s.fps = -12;
         })},
        {"skipframes twice cancels", {{"skipframes", ""}, {"skipframes", "yes"}}, PlayerSettings{}},
        {"skipframes of the most negative fps saturates",
         {{"fps", "-99999999999"}, {"skipframes", ""}},
         with([](auto& s) { s.fps = INT32_MAX; })},
        {"fps without digits", {{"fps", "fast"}}, with([](auto& s) { s.fps = 0; })},
        {"fps without a value", {{"fps", nullptr}}, with([](auto& s) { s.fps = 0; })},
        {"flags and switches",
         {{"NoLpf", "0"}, {"nosound", ""}, {"NOMIDI", ""}, {"repeat", "no"}, {"nostartpict", ""}},
         with([](auto& s) {
             // These switches count by being present, whatever their value says: nolpf with "0"
             // still turns the filter off, and repeat with "no" still repeats.
             s.lowPassFilter = 0;
             s.noSound = s.noMidi = 1;
             s.options = OPTION_REPEAT;
             s.flags = FLAG_NO_START_PICTURE;
         })},
        {"snr is kept as given", {{"snr", "1000"}}, with([](auto& s) { s.snr = 1000; })},
        {"datarate then showfirstframe",
         {{"datarate", "2000"}, {"showfirstframe", ""}},
         with([](auto& s) {
             // showfirstframe writes the control word as well as its flag, so the 2000 from
             // datarate is lost.
             s.controlWord = CONTROL_PAUSED;
             s.flags = FLAG_SHOW_FIRST_FRAME;
         })},
        {"showfirstframe then datarate keeps the flag",
         {{"showfirstframe", ""}, {"datarate", "2000"}},
         with([](auto& s) {
             // In the opposite order datarate replaces the control word, but it does not touch the
             // flags, so the flag from showfirstframe survives.
             s.controlWord = 2000;
             s.flags = FLAG_SHOW_FIRST_FRAME;
         })},
        {"waitdata", {{"waitdata", "30000"}}, with([](auto& s) { s.controlWord = 0x40007530; })},
        {"startpaused without a number", {{"startpaused", ""}}, with([](auto& s) {
             // The high byte is the same 0x40 as in the waitdata case, where 30000 (0x7530) gives
             // 0x40007530. Without a number the low 24 bits are all set, whereas the negative -5
             // gives plain -1.
             s.controlWord = 0x40FFFFFF;
         })},
        {"startpaused with a negative number is a delay",
         {{"startpaused", "-5"}},
         with([](auto& s) { s.controlWord = -1; })},
        {"the last of the control word parameters decides",
         {{"waitdata", "100"}, {"startpaused", "0"}, {"datarate", "-250"}},
         with([](auto& s) { s.controlWord = -250; })},
        {"aspect", {{"aspect", " 1.333"}}, with([](auto& s) { s.aspect = 1.333f; })},
        {"unknown and partial names are ignored",
         {{"loop", "1"}, {"fpsx", "3"}, {"fp", "3"}, {"", ""}, {nullptr, "3"}},
         PlayerSettings{}},
    };
    for (const Case& c : cases) {
        const PlayerSettings got = apply(c.attributes);
        EXPECT_TRUE(same(got, c.expected))
            << c.name << ": got " << describe(got) << ", expected " << describe(c.expected);
    }
}

TEST(EmbedParameters, KnownNamesAreReported) {
    // The settings pile up across the names, which does not matter because just the return values
    // are looked at.
    PlayerSettings s;
    for (const char* name :
         {"fps", "skipframes", "nolpf", "nosound", "nomidi", "aspect", "snr", "datarate",
          "waitdata", "repeat", "nostartpict", "showfirstframe", "startpaused"})
        EXPECT_TRUE(applyEmbedParameter(s, name, "1")) << name;
    EXPECT_FALSE(applyEmbedParameter(s, "autostart", "1"));
}

TEST(EmbedParameters, Snr1000DithersAs250) {
    // The case table keeps snr at 1000, so the reduction to 250 belongs to ditherAmplitude and not
    // to the parsing.
    EXPECT_EQ(ditherAmplitude(apply({{"snr", "1000"}}).snr), 250);
}

// Blanks may precede the sign, but the digits must follow it directly, so "- 5" is 0. Reading
// stops at the first other character, which makes "0x10" the 0 before the x. Numbers beyond 32
// bits are clamped to the nearest limit, however many digits they have.
TEST(EmbedParameters, ReadDecimalInteger) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"abc", 0},
        {"   42", 42},
        {"\t\n-17abc", -17},
        {"+5", 5},
        {"- 5", 0},
        {"12 34", 12},
        {"000123", 123},
        {"0x10", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readDecimalInteger(c.text), c.value) << (c.text ? c.text : "(null)");
}

// An exponent without digits is dropped, so "1e+" is 1. A zero stays zero under a huge exponent,
// while "1e400" overflows to infinity and "1e-400" vanishes to 0. Words such as "inf" and
// hexadecimal forms, which the C library's strtod accepts, are not read as such here. A ratio like
// "16:9" yields just its first number.
TEST(EmbedParameters, ReadDecimalReal) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {nullptr, 0.0},  {"", 0.0},           {"abc", 0.0},          {".", 0.0},
        {"-", 0.0},      {"1.333", 1.333},    {"  -2.5e2x", -250.0}, {".5", 0.5},
        {"5.", 5.0},     {"1e", 1.0},         {"1e+", 1.0},          {"2E-1", 0.2},
        {"3,5", 3.0},    {"+7", 7.0},         {"1e400", inf},        {"-1e400", -inf},
        {"1e-400", 0.0}, {"0.0000e999", 0.0}, {"inf", 0.0},          {"nan", 0.0},
        {"0x1p3", 0.0},  {"16:9", 16.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readDecimalReal(c.text), c.value) << (c.text ? c.text : "(null)");
}

// No value means that the height is to be left alone, which differs from a height of 0: dividing
// by infinity does give 0. With 1e-30 the quotient is about 4e32, far outside an int, so it is
// limited to the largest int before it is converted.
TEST(EmbedParameters, AspectSetsTheWindowHeight) {
    const struct {
        int width;
        float aspect;
        std::optional<int> height;
    } cases[] = {
        {400, 1.333f, 300},  // 300.07, truncated
        {320, 2.0f, 160},
        {400, 2.0f, 200},
        {400, 0.0f, std::nullopt},
        {400, -1.0f, std::nullopt},
        {400, std::numeric_limits<float>::infinity(), 0},
        {400, 1e-30f, std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aspectCorrectedHeight(c.width, c.aspect), c.height) << c.width << " " << c.aspect;
    // The same calculation with an aspect that has gone through the attribute parser, which shows
    // that its rounding to float does not shift the height.
    EXPECT_EQ(aspectCorrectedHeight(400, apply({{"aspect", "1.333"}}).aspect), 300);
}

}  // namespace
}  // namespace vyx::plugin
