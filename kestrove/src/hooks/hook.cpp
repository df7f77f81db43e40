/*
 * Judges a tool call before the agent makes it and prints the verdict as JSON. run has
 * read_request turn the payload into actions through map_tool, and judge then checks the stop
 * flag, evaluates the actions with one engine unless a verdict is already fixed, resolves the
 * result and audits it. Undo copies are taken only after an allow, and after the audit, since they
 * are captured with the hash of its line. Failures pass up as text and end in exit status 2
 * without an answer.
 */
#include "hooks/hook.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "hooks/audit_relay.hpp"
#include "hooks/claude_tools.hpp"
#include "hooks/hook_input.hpp"
#include "hooks/own_program.hpp"
#include "hooks/shell_action.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/repair.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/engine/engine.hpp"
#include "kestrove_core/engine/push.hpp"
#include "kestrove_core/engine/scripts.hpp"
#include "kestrove_core/engine/search.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_ipc/resolve.hpp"
#include "undo/capture.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"

namespace kestrove::hook {

namespace action = kestrove_core::model::action;
namespace fs = std::filesystem;
using kestrove_core::model::context::AgentContext;
using kestrove_core::model::context::AgentKind;
using kestrove_core::model::decision::Outcome;
using kestrove_core::model::decision::RiskScore;
using kestrove_core::model::decision::Severity;

// Lowers ASCII letters only and compares the whole value: "TRUE" counts, while "2", an empty text
// or " on" with its space does not.
bool autonomous_word(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

bool autonomous_from_env() {
  const char* v = std::getenv("KESTROVE_AUTONOMOUS");
  return v && autonomous_word(v);
}

std::optional<std::string> stop_flag_path() {
  auto dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  if (!dir) return std::nullopt;
  // Only the file's presence is tested, by stat in stopped_or; its content is not read.
  return (*dir / "agents.stopped").string();
}

// Reaches judge as a fixed decision, so the policy is neither loaded nor asked, yet the call is
// still audited.
Decision stop_decision() {
  Decision d;
  d.outcome = Outcome::Deny;
  d.rule_id = "user.stopped";
  d.matched_rule_ids = {"user.stopped"};
  d.severity = Severity::High;
  d.reason_user = "You tapped Stop, so this was not allowed.";
  d.reason_agent =
      "Tessiva Kestrove: the user stopped all AI agents. Stop working now and do not retry until "
      "the user resumes.";
  d.risk_score = RiskScore::clamped(1.0);
  return d;
}

// The flag outranks a verdict that is already fixed, even the allow for the agent's own tools.
std::optional<Decision> stopped_or(std::optional<Decision> fixed) {
  auto path = stop_flag_path();
  struct stat st {};
  if (path && ::stat(path->c_str(), &st) == 0) return stop_decision();
  return fixed;
}

namespace {

// The branch checked out in the repository that holds `cwd`: the HEAD of the nearest ".git"
// folder (or of the folder a ".git" file points to) at or above it. Nothing when there is no
// repository, HEAD is detached or any file cannot be read.
std::optional<std::string> current_branch(const std::string& cwd) {
  constexpr std::size_t kMaxGitFile = 64 * 1024;
  if (cwd.empty() || cwd.front() != '/') return std::nullopt;
  // The nearest ".git" decides: if it cannot be used the search ends there and does not go on to
  // an outer repository. For /w/app the places tried are /w/app/.git, /w/.git and /.git.
  for (fs::path dir(cwd);; dir = dir.parent_path()) {
    const fs::path dot_git = dir / ".git";
    struct stat st {};
    if (::stat(dot_git.c_str(), &st) == 0) {
      std::string git_dir = dot_git.string();
      // Git puts a file here for linked worktrees and submodules; HEAD is then read from the
      // folder it points to.
      if (S_ISREG(st.st_mode)) {
        auto text = kestrove_core::paths::read_regular_file(git_dir, kMaxGitFile);
        if (!text) return std::nullopt;
        auto pointed = kestrove_core::engine::push::gitdir_of_file(*text, dir.string());
        if (!pointed) return std::nullopt;
        git_dir = *pointed;
      } else if (!S_ISDIR(st.st_mode)) {
        return std::nullopt;
      }
      auto head = kestrove_core::paths::read_regular_file(git_dir + "/HEAD", kMaxGitFile);
      if (!head) return std::nullopt;
      return kestrove_core::engine::push::branch_of_head(*head);
    }
    // The root is its own parent, which ends the climb.
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

}  // namespace

namespace {

using kestrove_core::engine::Engine;

tl::expected<Engine, std::string> engine_for(const std::string& cwd) {
  const char* home_env = std::getenv("HOME");
  // A std::string must not be built from a null pointer, so an unset HOME becomes an empty
  // optional.
  std::optional<std::string> home = home_env ? std::optional<std::string>(home_env) : std::nullopt;
  auto policy =
      kestrove_core::policy::loader::load(kestrove_core::policy::loader::Paths::make(home, cwd));
  if (!policy) return tl::unexpected("cannot load policy: " + policy.error().to_string());
  auto engine =
      Engine::create(std::move(*policy), kestrove_core::paths::PathContext::from_env(cwd));
  if (!engine) return tl::unexpected("cannot compile policy: " + engine.error().to_string());
  // The callback holds its own copy of `cwd`, because it may run after this function has returned
  // and its argument is gone.
  engine->set_branch_source([cwd] { return current_branch(cwd); });
  engine->set_own_program(own_program(engine->path_context().home()));
  return std::move(*engine);
}

// The protected files a search would read, each as a read of its own.
void add_search_reads(const Engine& engine, const Search& search, std::vector<Action>& actions) {
  namespace search_ns = kestrove_core::engine::search;
  const auto& ctx = engine.path_context();
  auto folder = ctx.normalize(search.folder);
  if (!folder || !ctx.names_folder(*folder)) return;  // a file searched is the read already there
  // Copied, not referenced: push_back below can move the vector's storage, and a reference into
  // its first element would then dangle. The list must already hold the search's own read.
  const AgentContext context = actions.front().context;
  for (std::string& path : search_ns::protected_reads(
           ctx, *folder, search.filter, search_ns::read_patterns(engine.merged_policy()),
           search_ns::list_entries)) {
    actions.push_back(Action{context, action::FileRead{std::move(path)}});
  }
}

}  // namespace

// Gives the policy's answer alone; the stop flag, the resolving of asks, the audit and the undo
// copies belong to judge.
tl::expected<Decision, std::string> evaluate(const Action& a) {
  auto engine = engine_for(a.context.cwd);
  if (!engine) return tl::unexpected(engine.error());
  return engine->evaluate(a, a.context);
}

tl::expected<std::optional<std::string>, std::string> audit(const Action& a,
                                                            const Decision& decision,
                                                            std::optional<std::string> resolver,
                                                            std::span<const Action> same_call) {
  auto dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  if (!dir) return tl::unexpected("cannot initialize audit log: " + dir.error().message());
  kestrove_audit::writer::AuditWriter writer(*dir, kestrove_audit::writer::kMaxBytes);
  std::optional<std::string> approver = resolver;
  // An ask with no resolver is recorded without an approver, as nobody has decided it yet; an
  // allow or deny without one is credited to the policy.
  if (!approver && decision.outcome != Outcome::Ask) approver = "policy";
  auto written = writer.append(
      a, decision, approver ? std::optional<std::string_view>(*approver) : std::nullopt,
      same_call);
  if (!written) {
    // Inside the launcher's sandbox the records are read-only: the daemon outside appends.
    if (on_read_only_mount(*dir)) {
      auto relayed = relay_audit(
          a, decision, approver ? std::optional<std::string_view>(*approver) : std::nullopt,
          same_call);
      if (!relayed) return tl::unexpected(relayed.error());
      return std::move(*relayed);  // the hash the daemon gave the line, if it says
    }
    // On a writable mount a failed append is an error and is not relayed.
    return tl::unexpected("cannot write audit log: " +
                          kestrove_audit::repair::stop_message(*dir, written.error()));
  }
  return written->hash;
}

// In /w, an empty text gives "/w" and "src" gives "/w/src"; an absolute text is returned
// unchanged, without checking that it exists. If the current folder cannot be read, "." takes its
// place.
std::string working_folder(const std::string& cwd) {
  if (!cwd.empty() && cwd.front() == '/') return cwd;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) here = ".";
  return cwd.empty() ? here.string() : (here / cwd).string();
}

namespace {

// The ask a delete gets when its undo copy lacks something: the person decides, knowing that
// an undo could not give back everything it takes away.
Decision no_full_copy(const Decision& allowed, const std::string& note) {
  // Starts from the allowed decision, so its risk score carries over, and the severity is only
  // ever raised: one above High stays as it is.
  Decision d = allowed;
  d.outcome = Outcome::Ask;
  d.rule_id = "undo.no_full_copy";
  d.matched_rule_ids = {"undo.no_full_copy"};
  d.severity = std::max(d.severity, Severity::High);
  d.reason_user = fmt::format(
      "This deletes what Kestrove could not keep a copy of ({}): an undo could not bring it back",
      note);
  d.reason_agent =
      "Tessiva Kestrove asks the person first: it could not keep an undo copy of everything "
      "this deletes.";
  return d;
}

// What the copies could not keep, in the words of the last entry that lacks something.
std::optional<std::string> unsaved_of(const std::vector<kestrove::undo::Entry>& entries) {
  std::optional<std::string> note;
  for (const kestrove::undo::Entry& entry : entries) {
    if (auto unsaved = kestrove::undo::unsaved_note(entry)) note = std::move(unsaved);
  }
  return note;
}

}  // namespace

// Built on the same unsaved_of as with_undo_copies, which can therefore dereference the result
// once it has found a note.
std::optional<std::string> undo_copy_line(const std::vector<kestrove::undo::Entry>& entries) {
  auto note = unsaved_of(entries);
  if (!note) return std::nullopt;
  return fmt::format("Undo copy: {}.", *note);
}

// Expects a call that was already allowed and audited. If nothing is missing from the copies, the
// answer passes through unchanged; otherwise it gains a note, and a policy-only allow that loses
// deleted content is put up as a new ask.
tl::expected<kestrove_ipc::resolve::ResolvedAsk, std::string> with_undo_copies(
    const Action& action, kestrove_ipc::resolve::ResolvedAsk resolved,
    const std::vector<kestrove::undo::Entry>& entries) {
  const std::optional<std::string> note = unsaved_of(entries);
  if (!note) return resolved;
  bool loses_deleted = false;
  for (const kestrove::undo::Entry& entry : entries) {
    for (const kestrove::undo::Item& item : entry.items) {
      // Both must hold for the same item: an unsaved change that is not a deletion adds the note
      // but does not lead to a new ask.
      if (item.unsaved && item.change == kestrove::undo::Change::Deleted) loses_deleted = true;
    }
  }
  // An allow that came from another resolver than the policy is not asked a second time.
  if (loses_deleted && resolved.by == "policy") {
    // Allowed by the policy alone, on the understanding that an undo could take it back.
    resolved =
        kestrove_ipc::resolve::resolve_ask_env(action, no_full_copy(resolved.decision, *note));
    // This is a second audit line for the call: the first recorded the policy's allow, this one
    // records how the new ask ended.
    if (auto ok = audit(action, resolved.decision, resolved.by); !ok) {
      return tl::unexpected(ok.error());
    }
    // A refused delete leaves nothing to undo, so its copies are removed. Whether the removal
    // works is ignored, as it has no bearing on the deny.
    if (resolved.decision.outcome == Outcome::Deny) {
      for (const kestrove::undo::Entry& entry : entries) {
        if (auto store = kestrove::undo::store_dir()) {
          (void)kestrove::undo::remove_copy(*store + "/" + entry.id);
        }
      }
    }
  }
  // Allowed or refused, the answer says what an undo could not give back (the person's reason
  // for a refused ask says it already).
  const std::string said = " " + *undo_copy_line(entries);
  resolved.decision.reason_agent += said;
  if (resolved.decision.outcome != Outcome::Deny) resolved.decision.reason_user += said;
  return resolved;
}

// `requested` must not be empty: the first action supplies the working folder, and it is the one
// resolved and audited when the verdict is fixed.
tl::expected<Decision, std::string> judge(const std::vector<Action>& requested,
                                          std::optional<Decision> fixed,
                                          const std::optional<Search>& search) {
  // Comes before the policy is loaded, so Stop works even when the policy cannot be read.
  fixed = stopped_or(std::move(fixed));
  std::vector<Action> actions = requested;
  std::size_t winner = 0;
  Decision verdict;
  if (fixed) {
    verdict = std::move(*fixed);
  } else {
    // One engine for the whole call: its actions share the working folder, and its path
    // context then looks at each folder on their way once.
    auto engine = engine_for(actions.front().context.cwd);
    if (!engine) return tl::unexpected(engine.error());
    if (search) add_search_reads(*engine, *search, actions);
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const Decision d = engine->evaluate(actions[i], actions[i].context);
      if (i == 0) {
        verdict = d;
        continue;
      }
      // The same winner rule as combine_keep_ids, needed here to know which file's action
      // is resolved and audited.
      bool later_wins = d.outcome != verdict.outcome ? d.outcome > verdict.outcome
                        : d.severity != verdict.severity
                            ? d.severity > verdict.severity
                            : d.risk_score.value() > verdict.risk_score.value();
      // Must be settled before the next line replaces `verdict`. Ties keep the earlier action: for
      // allow, deny, deny with equal severity and risk, the second wins on its outcome and the
      // third does not exceed it, so `winner` stays 1.
      if (later_wins) winner = i;
      verdict = kestrove_core::engine::scripts::combine_keep_ids(verdict, d);
    }
  }
  // The combined verdict is resolved once, on the winner's action, so a patch of several files
  // leads to one question and not one for each file.
  auto resolved = kestrove_ipc::resolve::resolve_ask_env(actions[winner], std::move(verdict));
  // The call's other writes and deletes (the other files of a patch) go on the winner's line
  // too: the undo entry of each is then vouched for by that one line.
  std::vector<Action> same_call;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (i != winner && (std::holds_alternative<action::FileWrite>(actions[i].kind) ||
                        std::holds_alternative<action::FileDelete>(actions[i].kind))) {
      same_call.push_back(actions[i]);
    }
  }
  auto audited = audit(actions[winner], resolved.decision, resolved.by, same_call);
  // A verdict that could not be recorded is not given, not even an allow.
  if (!audited) return tl::unexpected(audited.error());
  // A deny or an ask still open ends here: copies are for changes that may now go ahead.
  if (resolved.decision.outcome != Outcome::Allow) return std::move(resolved.decision);
  std::vector<kestrove::undo::Entry> entries;
  for (const Action& one : actions) {
    // An action that yields no entry is passed over and does not hold up the call. Each entry is
    // captured with the hash of the one audit line.
    auto entry = kestrove::undo::capture_best_effort(one, *audited);
    if (entry) entries.push_back(std::move(*entry));
  }
  auto answered = with_undo_copies(actions[winner], std::move(resolved), entries);
  if (!answered) return tl::unexpected(answered.error());
  return std::move(answered->decision);
}

namespace {

// `kinds` can hold several entries only for apply_patch, one for each file. `fixed` is set for
// tools the policy is not asked about, and `search` only for Grep, so that judge can add the
// protected files it would read.
struct Mapped {
  std::vector<action::ActionKind> kinds;
  std::optional<Decision> fixed;
  std::optional<Search> search;
};

// Answers with an ask, so a tool that is new to this code is neither let through nor refused
// outright.
Decision unknown_tool(const std::string& tool) {
  Decision d;
  d.outcome = Outcome::Ask;
  d.rule_id = "hook.unknown_tool";
  d.matched_rule_ids = {"hook.unknown_tool"};
  d.severity = Severity::High;
  d.reason_user = fmt::format("Unknown hook tool `{}` requires approval", tool);
  d.reason_agent = fmt::format(
      "Tessiva Kestrove does not recognize tool `{}`; ask the user for permission and do not "
      "retry.",
      tool);
  d.risk_score = RiskScore::clamped(1.0);
  return d;
}

// The agent's own bookkeeping tools: allowed, and still audited.
Decision own_tool_allowed() {
  // No rule id is set, because no rule takes part in this verdict.
  Decision d;
  d.outcome = Outcome::Allow;
  d.severity = Severity::Info;
  d.reason_user = "The agent's own tool touches no file, command or address";
  d.reason_agent = "Allowed by Tessiva Kestrove.";
  d.risk_score = RiskScore::clamped(0.0);
  return d;
}

// Names are matched exactly, first the file, shell and web tools, then own_tool, then the mcp__
// prefix. What is left becomes an unknown tool, so "bash" in lower case ends as an ask.
tl::expected<Mapped, std::string> map_tool(const HookInput& in, const std::string& cwd) {
  const std::string& tool = in.tool_name;
  const Json& ti = in.tool_input;
  // `keys` lists the accepted names for the path, and `make` turns the path found into the action,
  // so the file tools share one way of failing.
  auto path_kind = [&](std::vector<std::string_view> keys, auto make) -> tl::expected<Mapped, std::string> {
    auto p = required_string(ti, keys);
    if (!p) return tl::unexpected(p.error());
    return Mapped{{make(*p)}, std::nullopt, std::nullopt};
  };
  if (tool == "Bash") {
    auto text = command_string(ti);
    if (!text) return tl::unexpected(text.error());
    return Mapped{{shell_action(*text, cwd)}, std::nullopt, std::nullopt};
  }
  if (tool == "Read") return path_kind({"file_path"}, [](std::string p) { return action::FileRead{p}; });
  if (tool == "Grep") {
    // A read of what it searches: the folder named, else the working folder.
    Search search{cwd, std::nullopt};
    // Only an absent `path` means the working folder; one that is present but refused by
    // required_string is an error, not a reason to fall back.
    if (ti.contains("path")) {
      auto p = required_string(ti, {"path"});
      if (!p) return tl::unexpected(p.error());
      search.folder = *p;
    }
    // A glob that is not text is ignored, and the search then counts as having no filter.
    if (auto it = ti.find("glob"); it != ti.end() && it->is_string()) {
      search.filter = it->get<std::string>();
    }
    return Mapped{{action::FileRead{search.folder}}, std::nullopt, std::move(search)};
  }
  if (tool == "Glob") {
    auto pattern = required_string(ti, {"pattern"});
    if (!pattern) return tl::unexpected(pattern.error());
    std::optional<std::string> base;
    if (auto it = ti.find("path"); it != ti.end() && it->is_string()) base = it->get<std::string>();
    // Judged as one read of a folder; no Search is attached, so judge adds no further reads.
    return Mapped{
        {action::FileRead{glob_directory(*pattern, cwd, base)}}, std::nullopt, std::nullopt};
  }
  if (tool == "Edit" || tool == "Write" || tool == "MultiEdit") {
    return path_kind({"file_path", "path"}, [](std::string p) { return action::FileWrite{p}; });
  }
  if (tool == "WebFetch") {
    auto url = required_string(ti, {"url"});
    if (!url) return tl::unexpected(url.error());
    action::Network n;
    n.url = *url;
    n.method = "GET";
    return Mapped{{n}, std::nullopt, std::nullopt};
  }
  if (tool == "apply_patch") {
    bool named = false;
    for (const char* key : {"file_path", "path"}) {
      auto it = ti.find(key);
      named = named || (it != ti.end() && it->is_string());
    }
    if (named) return path_kind({"file_path", "path"}, [](std::string p) { return action::FileWrite{p}; });
    auto text = required_string(ti, {"patch", "input"});
    if (!text) return tl::unexpected(text.error());
    auto files = patch_files(*text);
    if (!files) return tl::unexpected(files.error());
    Mapped m;
    // Each file becomes an action of its own, in the patch's order, and one denied file is enough
    // to deny the whole call.
    for (const auto& f : *files) {
      if (f.deleted) {
        m.kinds.push_back(action::FileDelete{f.path});
      } else {
        m.kinds.push_back(action::FileWrite{f.path});
      }
    }
    return m;
  }
  if (const std::optional<OwnTool> own = own_tool(tool)) {
    switch (*own) {
      case OwnTool::NotebookWrite:
        return path_kind({"notebook_path"}, [](std::string p) { return action::FileWrite{p}; });
      case OwnTool::Search: {
        // The query leaves the machine: a secret in it is judged as one sent anywhere.
        action::Network n;
        n.method = "GET";
        if (auto it = ti.find("query"); it != ti.end() && it->is_string()) {
          n.body_source = action::InlineBody{it->get<std::string>()};
        }
        return Mapped{{n}, std::nullopt, std::nullopt};
      }
      case OwnTool::Inert:
        // The policy is not asked, but the action is still needed: the audit line records the tool
        // under the server name `agent`.
        return Mapped{{action::McpToolCall{"agent", tool, ti}}, own_tool_allowed(), std::nullopt};
    }
  }
  // rfind from position 0 can match only at the start, which makes it a prefix test. A name that
  // has the prefix but cannot be split is an error, not an unknown tool.
  if (tool.size() >= 5 && tool.rfind("mcp__", 0) == 0) {
    auto name = split_mcp_name(tool);
    if (!name) return tl::unexpected(name.error());
    return Mapped{{action::McpToolCall{name->server, name->tool, ti}}, std::nullopt, std::nullopt};
  }
  return Mapped{{action::McpToolCall{"unknown", tool, ti}}, unknown_tool(tool), std::nullopt};
}

int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 2;
}

}  // namespace

tl::expected<std::string, std::string> read_all_stdin() {
  std::string text;
  // The whole bound at once: its pages cost memory only as they are filled, and the text never
  // moves, so no doubling step holds an old and a new copy at once (which, with the chunks a
  // busy machine's pipe delivers, could reach three times the bound).
  text.reserve(kMaxInput);
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // A signal can interrupt the read before any byte arrives; nothing is lost, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return tl::unexpected(fmt::format("cannot read standard input: {}", std::strerror(errno)));
    if (n == 0) return text;
    // `text` never grows past kMaxInput, so the subtraction cannot wrap. With 10 bytes of room
    // left, a chunk of 10 is taken and one of 11 is refused; input of exactly the bound passes.
    if (static_cast<std::size_t>(n) > kMaxInput - text.size()) {
      return tl::unexpected(fmt::format(
          "the request is larger than {} bytes (16 MiB), the most a hook reads", kMaxInput));
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

tl::expected<Request, std::string> read_request(AgentKind agent, bool autonomous,
                                                std::string_view text) {
  auto in = read_input(text);
  if (!in) return tl::unexpected(in.error());
  // Made before the context and the mapping, which must both use the same folder.
  std::string cwd = working_folder(in->cwd);
  AgentContext ctx{agent, in->session_id, cwd, autonomous};
  auto mapped = map_tool(*in, cwd);
  if (!mapped) return tl::unexpected(mapped.error());
  Request request;
  // The actions of one call share the same session, folder and mode, each holding its own copy of
  // the context.
  for (auto& kind : mapped->kinds) request.actions.push_back(Action{ctx, std::move(kind)});
  request.fixed = std::move(mapped->fixed);
  request.search = std::move(mapped->search);
  return request;
}

int run(AgentKind agent, bool autonomous, std::string_view text) {
  if (!autonomous) autonomous = autonomous_from_env();
  auto request = read_request(agent, autonomous, text);
  if (!request) return fail(request.error());
  auto decision = judge(request->actions, std::move(request->fixed), request->search);
  if (!decision) return fail(decision.error());
  kestrove_core::json::Json out = kestrove_core::json::Json::object();
  // `inner` refers to the member just created inside `out`, so filling it fills the answer.
  kestrove_core::json::Json& inner = out["hookSpecificOutput"] = kestrove_core::json::Json::object();
  inner["hookEventName"] = "PreToolUse";
  inner["permissionDecision"] = std::string(kestrove_core::model::decision::name(decision->outcome));
  // The agent's reason goes out here; the person's reason is not part of this answer.
  inner["permissionDecisionReason"] = decision->reason_agent;
  // Invalid UTF-8 is replaced instead of throwing: a reason can quote a tool name from the
  // payload, and a bad byte in it must not cost the answer.
  std::string line = out.dump(-1, ' ', false, kestrove_core::json::Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // Ask and deny return 0 as well; the verdict is in the JSON, and 2 is kept for a run that
  // reached none.
  return 0;
}

// A failed read or an oversized input ends here, before any parsing.
int run(AgentKind agent, bool autonomous) {
  auto input = read_all_stdin();
  if (!input) return fail("invalid hook input: " + input.error());
  return run(agent, autonomous, *input);
}

}  // namespace kestrove::hook
