#pragma once
// Brace expansion as bash performs it on one word before any other expansion: `{a,b}` lists,
// nested and with text around them, and `{1..3}` / `{a..c}` sequences. It works on the word as
// written; only the bytes marked active (unquoted, unescaped, outside expansions and
// substitutions) can open, separate or close a brace form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_core::shell::braces {

// One word gives at most this many words, and one sequence at most this many items; past
// either bound the word is refused rather than judged as written.
inline constexpr std::size_t kMaxWords = 1024;
inline constexpr std::size_t kMaxSequence = 1024;
// Brace forms nested deeper than this inside one another are refused.
inline constexpr std::size_t kMaxNesting = 64;

// A part of an expanded word: a byte range of the word as written, or text that a sequence
// made.
struct Segment {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool generated = false;
  std::string text;  // generated only
  bool operator==(const Segment&) const = default;
};

using Piece = std::vector<Segment>;

// Why a word was refused: its expansion passes one of the bounds above.
struct Refusal {
  std::string message;
};

// The words that `raw` expands to, in bash's order, or nothing when it holds no brace form
// that bash would expand. `active` holds one flag per byte of `raw` (non-zero: active). Words
// that bash would drop as empty (every part of them empty as written) are left out, so the
// result may be empty.
tl::expected<std::optional<std::vector<Piece>>, Refusal> expand(std::string_view raw,
                                                                std::string_view active);

}  // namespace kestrove_core::shell::braces
