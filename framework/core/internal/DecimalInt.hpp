#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Velmor::Framework::internal {

// Reads a decimal 32-bit int as the C library's string-to-number conversions do: leading white
// space, one optional sign, then digits up to the first other byte, which is ignored. Empty
// when there is no digit or the value does not fit 32 bits ("4294967327" must not act as 31).
std::optional<int32_t> ReadDecimalInt32(std::string_view text);

}  // namespace Velmor::Framework::internal
