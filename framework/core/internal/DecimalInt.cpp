/*
 * Parses in one forward pass, building an unsigned magnitude in 64 bits and applying the sign
 * last, so that the range checks are plain comparisons.
 */
#include "framework/core/internal/DecimalInt.hpp"

#include <limits>

#include "framework/core/internal/Ascii.hpp"

namespace Velmor::Framework::internal {

std::optional<int32_t> ReadDecimalInt32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Stopping once past the most negative magnitude keeps long digit runs from overflowing.
    constexpr int64_t kLargestMagnitude = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    const size_t firstDigit = i;
    int64_t magnitude = 0;
    for (; i < text.size() && IsDecimalDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLargestMagnitude) {
            return std::nullopt;
        }
    }
    // Empty or blank text and a lone sign end here; "0" does not, since `i` has moved past a
    // digit.
    if (i == firstDigit) {
        return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // The loop lets 2147483648 through because "-2147483648" needs it; without the minus sign that
    // magnitude is one too large and is refused here.
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

}  // namespace Velmor::Framework::internal
