#pragma once
// A part of a text given by its bytes.

#include <cstddef>

namespace kestrove_core::text {

// `length` bytes from byte `offset`.
struct ByteSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const ByteSpan&) const = default;
};

}  // namespace kestrove_core::text
