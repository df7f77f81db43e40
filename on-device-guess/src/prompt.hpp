#pragma once
// The texts put to the language model: the session's instructions and the one prompt.

#include <string>
#include <string_view>

#include "question.hpp"

namespace kestrove_guess {

inline constexpr std::string_view kInstructions =
    "You judge which app most likely changed a file. Answer only in the requested format.";

std::string build_prompt(const Question& question);

}  // namespace kestrove_guess
