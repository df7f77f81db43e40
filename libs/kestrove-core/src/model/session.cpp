/*
 * Tells whether a session name is one of the internal ones, ignoring ASCII case.
 */
#include "kestrove_core/model/session.hpp"

#include <algorithm>

namespace kestrove_core::model::session {

bool is_internal(std::string_view session) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::any_of(kInternalSessions.begin(), kInternalSessions.end(), [&](std::string_view n) {
    // Only the session's letters are lowered, so the listed names must be lowercase. Comparing
    // sizes first keeps std::equal within session.
    return n.size() == session.size() && std::equal(n.begin(), n.end(), session.begin(),
                                                    [&](char a, char b) { return a == lower(b); });
  });
}

}  // namespace kestrove_core::model::session
