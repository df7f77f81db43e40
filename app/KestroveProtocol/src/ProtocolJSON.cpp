#include "KestroveProtocol/ProtocolJSON.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "kestrove_core/json/canonical.hpp"

namespace KestroveProtocol::ProtocolJSON {

namespace {

// Walks the value without recursion, so a value that some caller built deeper than any
// reader accepts is refused instead of exhausting the stack.
tl::expected<void, EncodingError> checkWritable(const Json& root) {
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) {
      double d = v->get<double>();
      return tl::unexpected(EncodingError{EncodingError::Kind::nonFiniteNumber,
                                          std::string("cannot write the non-finite number ") +
                                              (std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf"))});
    }
    if (v->is_array() || v->is_object()) {
      if (depth > kMaxJsonDepth) {
        return tl::unexpected(EncodingError{
            EncodingError::Kind::tooDeep,
            "cannot write JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"});
      }
      for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
    }
  }
  return {};
}

}  // namespace

tl::expected<std::string, EncodingError> encode(const Json& value) {
  if (auto ok = checkWritable(value); !ok) return tl::unexpected(std::move(ok.error()));
  std::string sorted;
  if (auto w = kestrove_core::json::write_canonical(sorted, value); !w) {
    return tl::unexpected(EncodingError{EncodingError::Kind::invalidUTF8, w.error()});
  }
  // A "/" byte can only stand inside a string of the compact form (UTF-8 never uses 0x2F in
  // a multi-byte sequence), so escaping every one of them escapes exactly the texts' slashes.
  std::string out;
  out.reserve(sorted.size());
  for (char c : sorted) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

Read<Json> parse(std::string_view text) {
  auto doc = kestrove_core::json::parse_strict(text);
  if (!doc) {
    return tl::unexpected(DecodingError::dataCorrupted("The given data was not valid JSON: " +
                                                       doc.error().to_string()));
  }
  return std::move(*doc);
}

}  // namespace KestroveProtocol::ProtocolJSON
