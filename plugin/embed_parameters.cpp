/*
 * Turns the name and value texts of embed parameters into player settings, and works out the
 * window height an aspect asks for. A name is looked up in a table whose entries change the
 * settings, reading numbers through the two decimal readers, which ignore the process's locale and
 * turn unreadable text into 0. Entries share fields, so the order of calls matters: fps 15
 * followed by skipframes gives -15, while the reverse order ends at 15. Likewise datarate,
 * waitdata, showfirstframe and startpaused each replace the whole control word, so the last one
 * applied wins.
 */
#include "plugin/embed_parameters.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace vyx::plugin {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// ASCII letters match in either case. The loop stops at the first terminator, so the final
// comparison holds only when both names end together: "fps" does not match "fpsx".
bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// Takes 64 bits so that negating the smallest 32-bit value is still exact: 2147483648 comes back
// as 2147483647.
int32_t saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

using Apply = void (*)(PlayerSettings&, const char* value);

struct ParsedReal {
    const char* end;
    std::errc error;
};

// Converts the plain decimal number (digits, a point, an exponent) at the start of [first, last)
// into `value`, correctly rounded and in the "C" locale whatever the process's locale, with
// std::from_chars's end and errors. Where the C++ library has no floating-point from_chars
// (emscripten's), the one locale there is "C", and strtod reads the same number.
ParsedReal parseReal(const char* first, const char* last, double& value) {
#if defined(__cpp_lib_to_chars)
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    return {end, error};
#else
    // The copy ends at `last`, so strtod cannot read past the range the caller scanned.
    const std::string text(first, last);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this call's.
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    const ptrdiff_t used = end - text.c_str();
    if (used == 0) return {first, std::errc::invalid_argument};
    if (errno == ERANGE) return {first + used, std::errc::result_out_of_range};
    value = parsed;
    return {first + used, std::errc()};
#endif
}

struct EmbedParameter {
    const char* name;
    Apply apply;
};

// The parameter table, in the order names are compared.
constexpr EmbedParameter EMBED_PARAMETERS[] = {
    {"fps", [](PlayerSettings& s, const char* v) { s.fps = readDecimalInteger(v); }},
    {"skipframes", [](PlayerSettings& s, const char*) { s.fps = saturate(-int64_t(s.fps)); }},
    {"nolpf", [](PlayerSettings& s, const char*) { s.lowPassFilter = 0; }},
    {"nosound", [](PlayerSettings& s, const char*) { s.noSound = 1; }},
    {"nomidi", [](PlayerSettings& s, const char*) { s.noMidi = 1; }},
    {"aspect",
     [](PlayerSettings& s, const char* v) {
         const double a = readDecimalReal(v);
         // Converting a double beyond float's range is undefined, so such values become infinities
         // explicitly: 1e39 gives +infinity, from which aspectCorrectedHeight makes height 0.
         const double largest = std::numeric_limits<float>::max();
         s.aspect = a > largest    ? std::numeric_limits<float>::infinity()
                    : a < -largest ? -std::numeric_limits<float>::infinity()
                                   : float(a);
     }},
    {"snr", [](PlayerSettings& s, const char* v) { s.snr = readDecimalInteger(v); }},
    {"datarate", [](PlayerSettings& s, const char* v) { s.controlWord = readDecimalInteger(v); }},
    {"waitdata", [](PlayerSettings& s,
                    const char* v) { s.controlWord = readDecimalInteger(v) | CONTROL_WAIT_DATA; }},
    {"repeat", [](PlayerSettings& s, const char*) { s.options |= OPTION_REPEAT; }},
    {"nostartpict", [](PlayerSettings& s, const char*) { s.flags |= FLAG_NO_START_PICTURE; }},
    {"showfirstframe",
     [](PlayerSettings& s, const char*) {
         s.flags |= FLAG_SHOW_FIRST_FRAME;
         s.controlWord = CONTROL_PAUSED;
     }},
    {"startpaused",
     [](PlayerSettings& s, const char* v) {
         s.controlWord = readDecimalInteger(v) | CONTROL_START_PAUSED;
     }},
};

}  // namespace

// Skips leading white space, takes at most one sign and stops at the first non-digit: " -12abc"
// gives -12 and "abc" gives 0. The magnitude is held at 4294967296, so the next multiplication by
// ten fits 64 bits however long the text is, and the value still lies outside the 32-bit range for
// saturate to clamp: "3000000000" gives 2147483647.
int32_t readDecimalInteger(const char* text) {
    if (!text) return 0;
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Accumulated as a magnitude that stops growing just past the 32-bit range.
    int64_t magnitude = 0;
    for (; isDigit(*text); ++text)
        magnitude = std::min<int64_t>(magnitude * 10 + (*text - '0'), int64_t(1) << 32);
    return saturate(negative ? -magnitude : magnitude);
}

// Scans the number itself first, so parseReal gets exactly the unsigned span from `start` to `p`;
// the sign is put back at the end. Text without a digit before any exponent gives 0.
double readDecimalReal(const char* text) {
    if (!text) return 0.0;
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    const char* start = text;
    const char* p = text;
    // The decimal exponent of the first significant digit, to tell an overflow from an underflow.
    int64_t magnitude = 0;
    bool significant = false, digits = false;
    for (; isDigit(*p); ++p) {
        digits = true;
        significant = significant || *p != '0';
        // Counts the integer digits from the first nonzero one: "250" gives 3, "007" gives 1.
        if (significant) ++magnitude;
    }
    if (*p == '.') {
        ++p;
        for (; isDigit(*p); ++p) {
            digits = true;
            // Zeros between the point and the first nonzero digit lower it: "0.004" gives -2.
            if (!significant && *p == '0') --magnitude;
            significant = significant || *p != '0';
        }
    }
    if (!digits) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        bool negativeExponent = false;
        if (*e == '+' || *e == '-') negativeExponent = *e++ == '-';
        // The exponent belongs to the number only when a digit follows; "2e+" reads as 2 because
        // `p` stays at the e.
        if (isDigit(*e)) {
            int64_t exponent = 0;
            for (; isDigit(*e); ++e)
                exponent = std::min<int64_t>(exponent * 10 + (*e - '0'), 1 << 20);
            // The capped exponent serves just the overflow test; parseReal reads the written one
            // from the text.
            magnitude += negativeExponent ? -exponent : exponent;
            p = e;
        }
    }
    double value = 0.0;
    const auto [end, error] = parseReal(start, p, value);
    // The range error does not say which end was passed, so the magnitude decides: "1e400" has 1 +
    // 400 = 401 and becomes infinity, "0.004e-400" has -2 - 400 = -402 and becomes 0.
    if (error == std::errc::result_out_of_range)
        value = significant && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc() || end != p)
        value = 0.0;
    return negative ? -value : value;
}

// Returns whether the name is in the table; an unknown or null name leaves the settings untouched.
// A null value is replaced by an empty text before an entry sees it.
bool applyEmbedParameter(PlayerSettings& settings, const char* name, const char* value) {
    if (!name) return false;
    bool known = false;
    for (const EmbedParameter& parameter : EMBED_PARAMETERS)
        if (sameName(name, parameter.name)) {
            parameter.apply(settings, value ? value : "");
            known = true;
        }
    return known;
}

// No height for an aspect that is zero, negative or NaN; the negated comparison is what catches
// NaN. Otherwise the quotient is cut toward zero: 320 / 1.5 = 213.33 gives 213.
std::optional<int> aspectCorrectedHeight(int clientWidth, float aspect) {
    if (!(aspect > 0.0f)) return std::nullopt;
    const float height = float(clientWidth) / aspect;
    // The limits are tested as floats before the cast, which is undefined outside int's range. The
    // bound is 2^31 because a float cannot hold 2147483647 exactly.
    if (!(height < 2147483648.0f)) return std::numeric_limits<int>::max();
    if (!(height > -2147483648.0f)) return std::numeric_limits<int>::min();
    return int(height);
}

}  // namespace vyx::plugin
