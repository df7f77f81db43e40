#include "prompt.hpp"

namespace kestrove_guess {

std::string build_prompt(const Question& question) {
  // The request's texts go in exactly as given: no quoting, escaping or shortening. A file or
  // process name written to steer the model can at worst make it name another app from
  // `candidates`: an answer is only taken when it names a listed candidate, and then with a
  // probability of at most 0.95.
  std::string prompt =
      "A file change happened on a Mac. The program that wrote it is not an AI app and was not "
      "started by one.\nChange: ";
  prompt += question.change;
  prompt += "\nFolder: ";
  prompt += question.folder ? *question.folder : "unknown";
  prompt += "\nFacts: ";
  prompt += question.evidence ? *question.evidence : "none";
  prompt += "\nAI apps that were working in or near that folder just before: ";
  for (std::size_t i = 0; i < question.candidates.size(); ++i) {
    if (i > 0) prompt += ", ";
    prompt += question.candidates[i];
  }
  prompt +=
      "\nDid one of those AI apps most likely cause this change (for example a server, build "
      "tool or helper it started earlier), or was it something else (the person, a sync tool, "
      "the system)?\nThink about the program that wrote it and the timing. Answer with exactly "
      "one line:\n<app name>|<confidence 0-100>\nor, if it was most likely not one of those "
      "apps:\nnone|<confidence 0-100>";
  return prompt;
}

}  // namespace kestrove_guess
