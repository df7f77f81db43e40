#pragma once
// Typed fields of the small JSON documents of the release feed and of `online.json`. Failure
// texts follow the program's record readers ("missing field `x`", "invalid type: ...").

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"

namespace kestrove::online::fields {

using kestrove_core::json::Json;

// The member `key` of an object, or null when it has none.
const Json* find(const Json& object, std::string_view key);

tl::expected<std::uint32_t, std::string> to_u32(const Json& value);
tl::expected<std::int64_t, std::string> to_i64(const Json& value);
tl::expected<std::string, std::string> to_string(const Json& value);

// The required member `key` read with `read`, or "missing field `key`".
template <typename Read>
auto required(const Json& object, std::string_view key, Read read) -> decltype(read(object)) {
  const Json* v = find(object, key);
  if (!v) return tl::unexpected("missing field `" + std::string(key) + "`");
  return read(*v);
}

}  // namespace kestrove::online::fields
