// The pieces every program's command line is read with: the arguments after the program's name
// taken one at a time, an option's value, whole-text numbers, "WxH" sizes, words chosen from a
// table and "name=value" embed parameters. Each program keeps its own options and messages.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::cli {

// The arguments (argv[0], the program's, left out), read front to back.
class ArgumentReader {
public:
    ArgumentReader(int argc, const char* const* argv)
        : args_(argv + std::min(argc, 1), argv + std::max(argc, 0)) {}
    explicit ArgumentReader(std::vector<std::string> args) : args_(std::move(args)) {}

    bool done() const { return next_ >= args_.size(); }
    // The next argument; only when !done().
    const std::string& take() { return args_[next_++]; }
    // The value of the option just taken: the argument after it, or null when none is left.
    const std::string* value() { return done() ? nullptr : &take(); }

    const std::vector<std::string>& all() const { return args_; }
    // Whether -h or --help is among the arguments, wherever it stands.
    bool asksForHelp() const {
        return std::any_of(args_.begin(), args_.end(),
                           [](const std::string& a) { return a == "-h" || a == "--help"; });
    }

private:
    std::vector<std::string> args_;
    size_t next_ = 0;
};

// Whether `a` is one of `names` (a list, or an array of string views).
template <typename Names>
bool isOneOf(std::string_view a, const Names& names) {
    return std::find(std::begin(names), std::end(names), a) != std::end(names);
}
inline bool isOneOf(std::string_view a, std::initializer_list<std::string_view> names) {
    return isOneOf<std::initializer_list<std::string_view>>(a, names);
}

// A number that is the whole text (no sign for unsigned types, no spaces, no trailing text).
template <typename Number>
bool parseWhole(std::string_view text, Number& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A whole-text number from `low` to `high`; `value` is left as it is otherwise.
template <typename Number>
bool parseWholeIn(std::string_view text, Number low, Number high, Number& value) {
    Number parsed{};
    if (!parseWhole(text, parsed) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// "WxH", each side from 1 to `maxSide`.
inline bool parseExtent(std::string_view text, int maxSide, int& width, int& height) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    int w = 0, h = 0;
    if (!parseWhole(text.substr(0, x), w) || !parseWhole(text.substr(x + 1), h)) return false;
    if (w < 1 || h < 1 || w > maxSide || h > maxSide) return false;
    width = w;
    height = h;
    return true;
}

// A word of a table of {word, value} pairs: its value, or null when the word is not there.
template <typename Table>
auto findChoice(const Table& table, std::string_view word) -> decltype(&std::begin(table)->second) {
    for (const auto& entry : table)
        if (word == entry.first) return &entry.second;
    return nullptr;
}

// "name=value" (a name alone: an empty value), split at the first '='.
inline std::pair<std::string, std::string> splitParameter(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return {text, ""};
    return {text.substr(0, equals), text.substr(equals + 1)};
}

}  // namespace vyx::cli
