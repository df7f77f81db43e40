#pragma once
// Answering the owner's chat messages: the relay client runs `kestrove talk handle` once per
// received message and sends back what it prints. Every reply is worded text; none fails.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "timeline/timeline.hpp"

namespace kestrove::talk {

inline constexpr const char* kOwnerOnlyText = "Sorry, only the owner can use Tessiva Kestrove.";

// The reply to `text` from relay user `from_user`; none for structured messages (attachments
// and the like), which get no answer.
std::optional<std::string> reply(const std::string& home, const std::string& text,
                                 const std::string& from_user);

// `handle`: reads TALK_TEXT and TALK_FROM_USER, prints the reply and a line feed (or nothing).
void handle(const std::string& home);

std::string status_text(const std::string& home);
std::string activity_text();
std::string undo_list_text();
std::string undo_text(const std::string& id);
std::string stop_text(bool stop);
std::string link_text(const std::string& home);

// Every event of every session at or after `earliest` (Unix seconds), in timeline order, with
// its session's agent.
std::vector<std::pair<std::string, dashboard::Event>> day_events(
    const dashboard::Timeline& timeline, std::int64_t earliest);

}  // namespace kestrove::talk
