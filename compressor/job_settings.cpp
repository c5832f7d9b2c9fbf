/*
 * Parses the text of an edit field into a 32-bit number, with a result for every input.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "compressor/job.h"

namespace vyx {

int32_t readEditNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // Capping after each digit keeps the next product within 64 bits. The cap is one above
    // INT32_MAX so that "-2147483648" still comes out exactly.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
    if (negative) value = -value;
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

}  // namespace vyx
