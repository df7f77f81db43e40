#pragma once
// The module's one JSON form. Writing is compact, sorts object keys at every level by their
// UTF-8 bytes, escapes "/" as "\/" and refuses non-finite numbers; every line the app sends is
// written so. Reading goes through the program's strict parser (duplicate keys, invalid UTF-8,
// trailing text and nesting beyond 512 levels are refused) and then a record's typed reader.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "KestroveProtocol/DecodingError.hpp"
#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

// Nesting deeper than this is refused by reading and by writing alike.
inline constexpr std::size_t kMaxJsonDepth = kestrove_core::json::kMaxDepth;

struct EncodingError {
  enum class Kind { invalidUTF8, nonFiniteNumber, tooDeep };
  Kind kind = Kind::invalidUTF8;
  std::string message;
  bool operator==(const EncodingError&) const = default;
};

namespace ProtocolJSON {

// The written text of a value built by a record's writer.
tl::expected<std::string, EncodingError> encode(const Json& value);

// One JSON document parsed strictly; a syntax failure is a data-corrupted reading error.
Read<Json> parse(std::string_view text);

// Parses `text` and reads it with `T::fromJson`.
template <typename T>
Read<T> decode(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return tl::unexpected(std::move(doc.error()));
  return T::fromJson(*doc);
}

}  // namespace ProtocolJSON
}  // namespace KestroveProtocol
