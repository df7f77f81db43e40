#pragma once
// Lower-casing for the lenient readers that accept "DENY" or "Warning" as their words.

#include <string>
#include <string_view>

namespace KestroveProtocol {

// Every character mapped to its simple lower-case form; bytes that are not UTF-8 are kept.
std::string lowercased(std::string_view text);

}  // namespace KestroveProtocol
