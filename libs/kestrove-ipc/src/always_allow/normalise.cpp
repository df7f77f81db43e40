/*
 * Rejoins a summary's words with single spaces, so spacing alone does not change a rule's id.
 */
#include "kestrove_ipc/always_allow.hpp"

#include "text/words.hpp"

namespace kestrove_ipc::always_allow {

std::string normalised_action(std::string_view summary) {
  std::string out;
  for (auto word : text::split_words(summary)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

}  // namespace kestrove_ipc::always_allow
