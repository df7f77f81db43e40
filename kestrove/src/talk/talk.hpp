#pragma once
// The program's side of the phone chat bridge: the talk folder and its files, whether this
// computer is paired, moving relay state kept under the product's earlier name, finding
// Node.js, installing the relay client script and describing each run of it, and the
// one-message send that alerts and replies use.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/error_chain.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/process.hpp"

namespace kestrove::talk {

// The identity name every relay client run passes with `--name`.
inline constexpr std::string_view kAgentName = "Tessiva Kestrove";

// `KESTROVE_TALK_DIR` when set and not empty, else `.tessiva-talk/kestrove` under `home`.
std::string dir(const std::string& home);

// The talk folder, opened and checked as one of the program's own folders: it holds the relay
// identity and takes orders from the phone, so a link or a folder another user can write is
// refused with a message naming it. Missing: an empty descriptor, or made with `kCreate`.
tl::expected<kestrove_platform::UniqueFd, ErrorChain> open_dir(const std::string& home,
                                                               kestrove_platform::IfMissing);

// The pairing record of `tessiva-kestrove.json`, as far as this program reads it.
struct Paired {
  std::string owner;
};

// The record's text read strictly (no key twice, `owner` text or null, `pending` a boolean):
// none unless it names an owner and no pairing is pending.
std::optional<Paired> parse_paired(std::string_view text);

// Paired when the talk folder is ours and its record reads, names an owner and no pairing is
// pending. Runs the old-name migration first.
std::optional<Paired> paired(const std::string& home);

// Moves what earlier releases kept under the identity name "Kestrove" to the current
// names, inside a talk folder that is ours. Never fails and reports nothing.
void migrate_old_name(const std::string& home);

// The Node.js program to run: `KESTROVE_NODE` unchanged when set, else the first regular
// file `node` in an absolute `PATH` entry or in the well-known folders.
std::optional<std::string> node(const std::string& home);

// One relay client run, ready to start.
struct Command {
  std::string program;
  std::vector<std::string> args;         // without the program itself
  std::vector<std::string> environment;  // NAME=VALUE, the whole environment
};

inline constexpr const char* kNoNodeText =
    "Tessiva Talk needs Node.js 20 or newer. Install it from https://nodejs.org/en/download "
    "(or `brew install node`), then try again.";

// Finds Node.js, brings `bin/talk-agent.mjs` to the embedded text when it differs (unless
// `KESTROVE_TALK_AGENT` names another script), makes the talk folder (0700) and describes
// the run: the script, `args`, then `--name` "Tessiva Kestrove", with `TALK_AGENT_DIR` set.
tl::expected<Command, ErrorChain> agent(const std::string& home,
                                        const std::vector<std::string>& args);

// The longest one send may take: its requests end at 60 s each, and a relay that never
// answers must not hold the daemon's alerts for ever.
inline constexpr std::chrono::seconds kSendTimeout{90};

// Sends `text` to the owner. A relay client failure is its trimmed standard error (with a note
// when it was cut); a run
// still going after `limit` is stopped: "talk-agent send did not end within {} s".
tl::expected<void, ErrorChain> send(const std::string& home, const std::string& text,
                                    std::chrono::seconds limit = kSendTimeout);

// "{}s ago", "{}m ago", "{}h ago" or "{}d ago" for a moment in Unix seconds.
std::string ago(std::int64_t unix_seconds);
std::string ago_at(std::int64_t unix_seconds, std::int64_t now);

// The command line of a relay client run: the program, then its arguments.
std::vector<std::string> argv(const Command& command);

// Runs `command` to its end with standard input from the null device and collects both output
// streams, each cut at `kestrove_platform::kMessageMaxOutput` bytes. With a `limit`, a child still
// running then is killed and the run fails with "did not end within {} s".
tl::expected<kestrove_platform::RunResult, ErrorChain> run(
    const Command& command, std::optional<std::chrono::seconds> limit = {});

// Decodes as UTF-8 (invalid sequences become U+FFFD) and trims surrounding white space.
std::string lossy_trimmed(std::string_view bytes);

}  // namespace kestrove::talk
