#pragma once
// Numbers as the app writes and reads them: plain decimal through to_chars/from_chars, never
// through the C locale (the app sets it from the environment, which could group digits or
// change the sign).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KestroveProtocol {

// "-12", "0", "1320": no grouping, a minus sign for negatives.
std::string decimal(std::int64_t n);
// "05" for 5 with width 2: the number padded with zeros on the left to `width` digits.
std::string zeroPadded(std::int64_t n, int width);
// A whole decimal number with an optional sign and nothing else; none for anything else,
// including a value outside 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace KestroveProtocol
