#pragma once
// Undo asked from a share link: the visitor cannot undo anything; the owner is asked on the
// phone and only a yes undoes. A no shuts every link out for ten minutes, and questions are
// spaced at least 20 seconds apart.

#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace kestrove::dashboard {

inline constexpr int kUndoRefusalSeconds = 600;
inline constexpr int kUndoAskGapSeconds = 20;
inline constexpr unsigned kUndoPhoneWaitSeconds = 120;

// The message for the visitor, or the refusal shown to them; none when the question's thread
// cannot be started (the request is then dropped unanswered and the dashboard keeps serving).
std::optional<tl::expected<std::string, std::string>> ask_to_undo(const std::string& home,
                                                                  const std::string& undo_id);

}  // namespace kestrove::dashboard
