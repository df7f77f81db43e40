#pragma once
// `kestrove talk [ACTION] [--png PNG] [--again] [--json]`: pairing, status, the alert switch,
// a test message and a bridge in the foreground.

#include <optional>
#include <string>

namespace kestrove::talk {

// Exit code 0 on success, 1 on failure ("error: …" on standard error).
int cli(const std::string& action, const std::optional<std::string>& png, bool again, bool json);

}  // namespace kestrove::talk
