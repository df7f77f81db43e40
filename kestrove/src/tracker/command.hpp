#pragma once
// `kestrove tracking`: the switch for whole-computer tracking and the root helper's entry.

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace kestrove::tracker {

// Runs the action and prints its message; the exit code.
int cli(const std::string& action, const std::optional<std::string>& home,
        std::optional<std::uint32_t> uid, bool json);

// The message of `status` for a home folder at time `now` (whole seconds since 1970).
std::string status_message(const std::string& home, std::int64_t now, bool json);

// The root run loop (`tracking run`): returns only with the process's exit code.
int run(const std::string& home, std::uint32_t uid);

}  // namespace kestrove::tracker
