#pragma once
// The one request kestrove-guess reads: a file change, where it happened, and the AI apps that
// were working near it just before.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_guess {

struct Question {
  std::string change;
  std::optional<std::string> folder;
  std::vector<std::string> candidates;  // in the caller's order
  std::optional<std::string> evidence;
};

// Decodes one JSON object. Keys are case-sensitive, other keys are ignored, and `null` for a
// key counts as absent (so a `null` for `change` or `candidates` is a missing field). An empty
// `candidates` list decodes; the caller decides what it means. The error text says what was
// wrong, for tests: the program itself stays silent.
tl::expected<Question, std::string> decode_question(std::string_view text);

}  // namespace kestrove_guess
