#pragma once
// The Claude Code and Codex hook, and the steps every decision path shares: the autonomous
// switch, the stop flag, evaluation with a freshly built engine, and the audit append.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_ipc/resolve.hpp"
#include "undo/entry.hpp"

namespace kestrove::hook {

using kestrove_core::model::action::Action;
using kestrove_core::model::decision::Decision;

// KESTROVE_AUTONOMOUS is "1", "on", "yes" or "true" in any ASCII case (no trimming).
bool autonomous_from_env();
bool autonomous_word(std::string_view value);

// `agents.stopped` in the audit folder; none when that folder cannot be named.
std::optional<std::string> stop_flag_path();
// The stop verdict when the flag is present (following links), else `fixed` unchanged.
std::optional<Decision> stopped_or(std::optional<Decision> fixed);
Decision stop_decision();

// Loads the policy for the action's folder, builds the engine and judges the action.
tl::expected<Decision, std::string> evaluate(const Action& action);
// Appends the final verdict; the approver is the resolver label, else "policy" (none for an
// ask). Returns the hash of the line written (by this process, or by the daemon for a hook
// whose records are read-only), none when an older daemon appended it without saying.
// `same_call`: the other writes and deletes of the same tool call, named on the line too.
tl::expected<std::optional<std::string>, std::string> audit(
    const Action& action, const Decision& decision, std::optional<std::string> resolver,
    std::span<const Action> same_call = {});

// What the undo copies of an action could not keep, as an answer says it ("Undo copy: 1 file
// could not be saved (name too long)."); none when they kept everything.
std::optional<std::string> undo_copy_line(const std::vector<kestrove::undo::Entry>& entries);

// The answer once the undo copies of an allowed action are made: a delete that the policy alone
// allowed and whose copy lacks something is put to the person (a second audit line, rule
// "undo.no_full_copy"), and its copies are removed when refused; the agent's reason then says
// what the copies lack. Errors are those of the audit append.
tl::expected<kestrove_ipc::resolve::ResolvedAsk, std::string> with_undo_copies(
    const Action& action, kestrove_ipc::resolve::ResolvedAsk resolved,
    const std::vector<kestrove::undo::Entry>& entries);

// The working folder of a request: absolute as given, else joined onto the current folder.
std::string working_folder(const std::string& cwd);

// A search through a folder (Grep): the folder as written (the working folder when the call
// names none) and the file filter, if any.
struct Search {
  std::string folder;
  std::optional<std::string> filter;
};

// The rest of a run once the actions and any fixed verdict are known: stop flag, evaluation,
// ask resolution, audit, undo copy. A tool call can be several actions (a patch touching
// several files): each is judged, the decisions are combined as derived ones are, and the
// winning action is resolved and audited. A search adds a read of each protected file it
// would reach. Returns the final decision or the error text.
tl::expected<Decision, std::string> judge(const std::vector<Action>& actions,
                                          std::optional<Decision> fixed,
                                          const std::optional<Search>& search = std::nullopt);

// A request read and turned into the actions to judge (several for a patch touching several
// files) and the verdict fixed before judging, if any. Errors are the text after "error: ".
struct Request {
  std::vector<Action> actions;
  std::optional<Decision> fixed;
  std::optional<Search> search;
};
tl::expected<Request, std::string> read_request(kestrove_core::model::context::AgentKind agent,
                                                bool autonomous, std::string_view text);

// `kestrove hook claude|codex`: reads the request from `input`, prints the answer on
// standard output; returns the exit status.
int run(kestrove_core::model::context::AgentKind agent, bool autonomous, std::string_view input);
// The same, reading standard input.
int run(kestrove_core::model::context::AgentKind agent, bool autonomous);

// The most a hook reads from standard input: far above any file an agent writes in one call,
// and small enough that a hostile request cannot make the hook hold or parse much.
inline constexpr std::size_t kMaxInput = 16 * 1024 * 1024;

// All of standard input; an error (without the adapter's prefix) when it cannot be read or
// holds more than `kMaxInput` bytes, in which case reading stops at the bound.
tl::expected<std::string, std::string> read_all_stdin();

}  // namespace kestrove::hook
