#pragma once

// Whether the `match` block of one policy rule holds for one action. The facts of an action
// (its parsed command, candidate paths, network and secret flags) are derived once per
// evaluation and shared by all rules.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/paths/catalog.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/policy/schema.hpp"
#include "kestrove_core/shell/tree.hpp"
#include "kestrove_core/text/byte_span.hpp"

namespace kestrove_core::engine::matcher {

using paths::extract::ExtractedPath;
using policy::schema::Access;
using policy::schema::Match;

struct ActionFacts {
  std::vector<ExtractedPath> paths;
  std::optional<shell::CommandTree> tree;  // shell actions only
  const model::action::Action* action = nullptr;
  const model::context::AgentContext* context = nullptr;
  bool network_sink = false;
  bool secret_content = false;
  bool dynamic_code = false;  // shell actions: CommandTree::unknown_code
  // The tree's simple commands, listed once by `list_commands` so that each rule need not walk
  // the tree again; without the list every rule walks it. The list points into `tree`: list
  // again after the facts are moved or copied.
  std::optional<std::vector<const shell::SimpleCommand*>> commands;
  void list_commands();

  // The facts of `action`; "cannot parse shell action: {}" when a shell action's text does
  // not parse, "cannot resolve path: {}" when a path's links go round (with a path context). Both
  // arguments must outlive the facts. With a path context, a command's destinations that are
  // existing folders count as folders written into.
  static tl::expected<ActionFacts, std::string> make(const model::action::Action& action,
                                                     const model::context::AgentContext& context,
                                                     const paths::PathContext* ctx = nullptr);
};

// The program-name lists of a policy's rules, prepared on first use: the plain names in a hash
// set and the few real globs beside them, so testing a command's program is one lookup and a
// few globs instead of a walk over hundreds of names. Lists are known by address: the index
// belongs to the owner of the rules and lives no longer than they do.
class ProgramIndex {
 public:
  ProgramIndex() = default;
  // Every `program` list of the rules (nested alternatives and pipeline stages too).
  explicit ProgramIndex(const std::vector<const Match*>& rules);

  // Whether a glob of `list` matches `text`, exactly as testing them in order would answer
  // (the first error or hit wins); nothing for a list the index does not hold.
  std::optional<tl::expected<bool, std::string>> any_matches(const std::vector<std::string>& list,
                                                             std::string_view text) const;

 private:
  struct Prepared {
    std::once_flag once;
    // Each plain name with the place of its first occurrence in the list.
    std::unordered_map<std::string_view, std::size_t> names;
    std::vector<std::size_t> globs;  // places of the other entries, in order
  };
  void add(const Match& m);
  std::unordered_map<const std::vector<std::string>*, std::unique_ptr<Prepared>> lists_;
};

// Whether `match` holds. The error is a path error's text met while matching, or a command
// glob that gave up on a hostile text. When it holds, `where` (if given and still empty) gets
// the place of the shell command its command, pipeline or data-flow keys matched, if any.
tl::expected<bool, std::string> matches_rule(
    const Match& match, const ActionFacts& facts, const paths::PathContext& ctx,
    const paths::catalog::CompiledSensitiveCatalog& catalog,
    std::optional<text::ByteSpan>* where = nullptr, const ProgramIndex* programs = nullptr);

// Whether the last `matches_rule` on this thread that held did so only because a folder the
// action takes whole (rm -r, chmod -R, grep -r) holds a path the rule names, rather than by
// naming one of the action's paths itself. The engine tells the real cause by it.
bool last_match_held_below();

// The error text of the first glob of `match` that does not compile, or nothing.
std::optional<std::string> validate_globs(const Match& match, const paths::PathContext& ctx);

// Whether a command or MCP glob ("*" also matches "/", case-sensitive) matches the whole text.
// The glob must compile (engine construction checked it).
tl::expected<bool, std::string> glob_matches(std::string_view glob, std::string_view text);

// Programs that send data over the network (exact names).
bool command_is_network_sink(std::string_view program);

}  // namespace kestrove_core::engine::matcher
