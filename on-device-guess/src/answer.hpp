#pragma once
// Reading the model's one-line answer "<app name>|<confidence 0-100>" into a guess.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove_guess {

struct Guess {
  std::string app;     // one of the candidates, spelled as the caller listed it
  double probability;  // 0 to 0.95
};

// Reads the first non-empty line of `text` (the whole text when there is none) as pieces split
// at "|", empty pieces dropped and each piece trimmed of horizontal spaces. The first piece
// names the app, compared with `candidates` without regard to case; "none" stands for the
// first candidate at 0.05. The second piece keeps only its numeric characters and "." and must
// then be a plain ASCII decimal: a percentage, so "85" is 0.85, clamped to [0, 0.95]. Anything
// else gives nothing. Text after the first two pieces is ignored.
std::optional<Guess> parseAnswer(std::string_view text, const std::vector<std::string>& candidates);

}  // namespace kestrove_guess
