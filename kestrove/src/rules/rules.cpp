/*
 * Answers the list, validate, test and docs subcommands by turning the loader's result into text
 * and an exit code. Each command takes the same path: load a policy, stop with a message on `err`
 * if that fails, then write the answer to `out`. list and docs leave the layout to list_text and
 * docs_text, which only build strings, so tests can compare them without running the program.
 * Nothing is kept between calls. Exit code 1 stands for a failure, and in test also for a rule
 * that did not match; 2 means the request does not fit, such as an unknown rule or the wrong
 * folder.
 */
#include "rules/rules.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "hooks/check.hpp"
#include "kestrove_core/engine/engine.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/paths/context.hpp"

namespace kestrove::rules {

namespace loader = kestrove_core::policy::loader;
using kestrove_core::model::decision::name;
using loader::Layer;
using loader::Policy;

namespace {

// list prints this after the loader's own error. rules_test.cpp expects it word for word at the
// end of stderr, so the two texts change together.
constexpr std::string_view kDidNotLoad =
    "The policy did not load; every action is denied until this is fixed.";

// Only exactly 1 takes the singular, so an empty policy reads "0 rules".
std::string_view rule_word(std::uint64_t count) { return count == 1 ? "rule" : "rules"; }

// Maps by enumerator and not by number, so either enum can be reordered without touching the
// other. With no default label, a compiler that checks switches can report a new enumerator that
// has no case.
Layer to_layer(LayerArg arg) {
  switch (arg) {
    case LayerArg::Embedded: return Layer::Embedded;
    case LayerArg::Remote: return Layer::Remote;
    case LayerArg::User: return Layer::User;
    case LayerArg::Project: return Layer::Project;
  }
  // Reached only by a value outside the enumerators, which C++ lets an enum class hold.
  return Layer::User;
}

// Without `--as`, a file named exactly ".kestrove.yaml" is a project policy; anything else
// (also a path without a last component) is a user policy.
Layer layer_for_path(const std::string& path) {
  // The comparison heeds letter case: `p/.kestrove.yaml` is Project, `p/.Kestrove.yaml` is User. A
  // trailing slash makes the last component empty, so that path is User too.
  return std::filesystem::path(path).filename() == ".kestrove.yaml" ? Layer::Project : Layer::User;
}

// Gives the closing words of validate's OK line. Project alone leaves the switch, because its
// wording depends on which layers were merged under it.
std::string validated_as(const Policy& policy, Layer layer) {
  switch (layer) {
    case Layer::Embedded: return "as the embedded default";
    case Layer::Remote: return "as signed remote rules over the embedded default";
    case Layer::User: return "as the user policy over the embedded default";
    case Layer::Project: break;
  }
  bool has_user = std::any_of(policy.sources.begin(), policy.sources.end(),
                              [](const loader::LoadedSource& s) { return s.layer == Layer::User; });
  return fmt::format("as a project policy over {}",
                     has_user ? "the embedded default and the user policy"
                              : "the embedded default (no user policy found)");
}

// A bare pipe would end the cell in a Markdown table, so `x | y` becomes `x \| y`. Use it for
// table cells only; elsewhere the backslash is not needed.
std::string escape_pipes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The result is a view into `s`, so the text behind `s` must outlive it. For "  first\nsecond  \n"
// b is 2 and e is 13, which keeps the 12 characters "first\nsecond" with the inner line break.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t b = s.find_first_not_of(kSpace);
  // Empty or all-blank text ends here; otherwise npos would reach substr, which throws for a start
  // beyond the end.
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Writes all of `text` to `path` (created or truncated); the error is the system's text.
std::optional<std::string> write_file(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  std::size_t done = 0;
  // write may take fewer bytes than offered, so each round continues at `done`: if 4 of 10 bytes
  // went out, the next call offers the remaining 6. Empty text skips the loop and leaves an empty
  // file.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so the same bytes are offered
      // again.
      if (errno == EINTR) continue;
      // close can overwrite errno, so the reason for the failed write is kept first.
      int saved = errno;
      ::close(fd);
      return std::strerror(saved);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only on close, so success is not claimed before it
  // returns 0.
  if (::close(fd) != 0) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace

std::string list_text(const Policy& policy) {
  std::string out = fmt::format("Policy v{}: {} {} enabled, {} disabled\n", policy.version,
                                policy.rules.size(), rule_word(policy.rules.size()),
                                policy.disabled.size());
  out += "Sources (later layers override earlier ones):\n";
  // rule_count is what the source itself defines, disabled rules included. Sources with 2 and 1
  // rules and one of them disabled therefore stand under a total of 2 enabled.
  for (const auto& s : policy.sources) {
    out += fmt::format("  {:<9} {}  ({} {})\n", loader::name(s.layer), s.name, s.rule_count,
                       rule_word(s.rule_count));
  }
  const auto& d = policy.defaults;
  out += fmt::format(
      "Defaults: unmatched={} ask_timeout_seconds={} on_timeout={} on_no_ui={} "
      "ask_threshold={}\n\n",
      name(d.unmatched), d.ask_timeout_seconds, name(d.on_timeout), name(d.on_no_ui),
      d.ask_threshold.display());

  // Starts at 2, the length of the "ID" heading, so the heading fits even with no rules. The
  // longest id sets the column for every row: a 21-character id pads `a` with 20 spaces.
  std::size_t width = 2;
  for (const auto& r : policy.rules) width = std::max(width, r.rule.id.size());
  auto row = [&](std::string_view id, std::string_view severity, std::string_view decision,
                 std::string_view layer, std::string_view description) {
    // The inner braces take their number from the argument after `id`, so `width` has to stay
    // second.
    out += fmt::format("{:<{}}  {:<8}  {:<8}  {:<8}  {}\n", id, width, severity, decision, layer,
                       description);
  };
  row("ID", "SEVERITY", "DECISION", "LAYER", "DESCRIPTION");
  for (const auto& r : policy.rules) {
    row(r.rule.id, name(r.rule.severity), name(r.rule.decision), loader::name(r.layer),
        r.rule.description.value_or(""));
  }
  if (!policy.disabled.empty()) {
    out += "\nDisabled:\n";
    for (const auto& d : policy.disabled) {
      out += fmt::format("  {}  (by {} file {})\n", d.id, loader::name(d.layer), d.source);
    }
  }
  // Comes last, and only when part of a project file is waiting for approval.
  if (policy.held_back) out += "\n" + held_back_text(policy);
  return out;
}

int list(bool json, std::ostream& out, std::ostream& err) {
  auto policy = loader::load(loader::Paths::from_env());
  if (!policy) {
    err << "error: " << policy.error().to_string() << "\n" << kDidNotLoad << "\n";
    return 1;
  }
  if (!json) {
    out << list_text(*policy) << std::flush;
    return 0;
  }
  // The JSON is complete before anything goes to `out`, so a failure leaves stdout empty and not
  // half a document.
  std::string text;
  try {
    text = kestrove_core::json::to_pretty(loader::to_json(*policy));
  } catch (const std::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    err << "error: cannot serialise policy: " << e.what() << "\n";
    return 1;
  }
  out << text << "\n" << std::flush;
  return 0;
}

int validate(const std::string& path, std::optional<LayerArg> layer_arg, std::ostream& out,
             std::ostream& err) {
  // An explicit layer beats the file name, so a `.kestrove.yaml` can be checked as any other
  // layer.
  Layer layer = layer_arg ? to_layer(*layer_arg) : layer_for_path(path);
  auto policy = loader::validate_path(loader::Paths::from_env(), path, layer);
  if (!policy) {
    err << "error: " << policy.error().to_string() << "\n";
    return 1;
  }
  // The checked file is the top layer of this merge and so the last source. Its own count is shown
  // beside the merged total, which also holds the rules of the layers below.
  std::uint64_t in_file = policy->sources.empty() ? 0 : policy->sources.back().rule_count;
  out << fmt::format("OK: {} is valid ({} {} in file, {} enabled after merge, validated {})\n",
                     path, in_file, rule_word(in_file), policy->rules.size(),
                     validated_as(*policy, layer))
      << std::flush;
  return 0;
}

int test(const std::string& rule, const std::string& action_text, bool json, std::ostream& out,
         std::ostream& err) {
  namespace model = kestrove_core::model;
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // Without a known working folder the check still runs, with paths taken relative to ".".
  if (ec) cwd = ".";
  auto policy = loader::load(loader::Paths::from_env());
  if (!policy) {
    err << "error: " << policy.error().to_string() << "\n";
    return 1;
  }
  // Ids must be equal to the letter. Disabled rules are not in `rules`, so naming one gives the
  // same error as an id that does not exist.
  auto found = std::find_if(policy->rules.begin(), policy->rules.end(),
                            [&](const loader::PolicyRule& r) { return r.rule.id == rule; });
  if (found == policy->rules.end()) {
    err << fmt::format("error: no enabled rule `{}`. See `kestrove rules list`.\n", rule);
    return 2;
  }
  // Copied now, because the policy is moved into the engine below and `found` must not be used
  // after that.
  const model::decision::Outcome rule_decision = found->rule.decision;

  std::optional<std::string> shell;
  std::optional<std::string> read;
  // The prefix is case-sensitive and 5 characters long. "read:" alone is still a read, with an
  // empty path, while "READ:/p/.env" is taken as a shell command.
  if (action_text.starts_with("read:")) {
    read = action_text.substr(5);
  } else {
    shell = action_text;
  }
  model::context::AgentContext context{model::context::AgentKind::Claude, "rules-test", cwd, false};
  auto action = check::build_action(shell, read, std::nullopt, context);
  if (!action) {
    err << "error: " << action.error() << "\n";
    return 2;
  }
  auto engine = kestrove_core::engine::Engine::create(
      std::move(*policy), kestrove_core::paths::PathContext::from_env(cwd));
  if (!engine) {
    err << "error: cannot compile policy: " << engine.error().to_string() << "\n";
    return 1;
  }
  model::decision::Decision decision = engine->evaluate(*action, action->context);
  // A rule counts as matched when it decided the outcome or is among the matched ids, so it can
  // match and still lose to another. An absent rule_id equals no string.
  bool matched = decision.rule_id == rule ||
                 std::find(decision.matched_rule_ids.begin(), decision.matched_rule_ids.end(),
                           rule) != decision.matched_rule_ids.end();
  if (json) {
    kestrove_core::json::Json doc = kestrove_core::json::Json::object();
    doc["rule"] = rule;
    doc["matched"] = matched;
    doc["rule_decision"] = name(rule_decision);
    doc["final_decision"] = name(decision.outcome);
    // null says that no rule decided and the policy's default applied.
    doc["final_rule"] = decision.rule_id ? kestrove_core::json::Json(*decision.rule_id) : nullptr;
    try {
      out << kestrove_core::json::to_pretty(doc) << "\n" << std::flush;
    } catch (const std::exception& e) {
      // A rule id or action that is not UTF-8 cannot be written as JSON.
      err << "error: " << e.what() << "\n";
      return 1;
    }
  } else if (matched) {
    out << fmt::format("match     {} ({})\nfinal     {} by {}\n", rule,
                       model::decision::debug_name(rule_decision),
                       model::decision::debug_name(decision.outcome),
                       decision.rule_id.value_or("-"))
        << std::flush;
  } else {
    out << fmt::format("no match  {}\nfinal     {} by {}\n", rule,
                       model::decision::debug_name(decision.outcome),
                       decision.rule_id.value_or("default"))
        << std::flush;
  }
  // The exit code reports the match and not the outcome: a matching deny rule gives 0.
  return matched ? 0 : 1;
}

std::string docs_text(const Policy& policy) {
  const auto& d = policy.defaults;
  std::string out =
      "# Tessiva Kestrove Default Rules\n\n"
      "This reference is generated from `rules/default.yaml`. Run `kestrove rules docs` after "
      "changing the default policy.\n\n"
      "## Defaults\n\n"
      "| Setting | Value |\n"
      "|---|---|\n";
  out += fmt::format("| Unmatched action | `{}` |\n", name(d.unmatched));
  out += fmt::format("| Ask timeout | `{}` seconds |\n", d.ask_timeout_seconds);
  out += fmt::format("| On timeout | `{}` |\n", name(d.on_timeout));
  out += fmt::format("| No UI | `{}` |\n", name(d.on_no_ui));
  out += fmt::format("| Ask threshold | `{}` |\n\n", d.ask_threshold.display());
  out +=
      "## Rule summary\n\n"
      "| Rule | Severity | Decision | Description |\n"
      "|---|---|---|---|\n";
  for (const auto& r : policy.rules) {
    out += fmt::format("| `{}` | `{}` | `{}` | {} |\n", r.rule.id, name(r.rule.severity),
                       name(r.rule.decision), escape_pipes(r.rule.description.value_or("")));
  }
  for (const auto& r : policy.rules) {
    out += fmt::format("\n## `{}`\n\n", r.rule.id);
    // No escaping here, since a pipe has no special meaning outside the table.
    if (r.rule.description) out += *r.rule.description + "\n\n";
    out += fmt::format("- Severity: `{}`\n- Decision: `{}`\n\n", name(r.rule.severity),
                       name(r.rule.decision));
    out += "Match:\n\n```json\n";
    out += kestrove_core::json::to_pretty(kestrove_core::policy::schema::to_json(r.rule.match));
    out += "\n```\n\nAgent guidance:\n\n> ";
    std::string_view guidance =
        trim(r.rule.agent_message ? std::string_view(*r.rule.agent_message)
                                  : "Follow the policy decision and ask the user before retrying.");
    // Each line break is followed by a new quote mark, so guidance of several lines stays in one
    // block quote. Trimming first keeps a final line break from adding an empty quoted line.
    for (char c : guidance) {
      out += c;
      if (c == '\n') out += "> ";
    }
    out += "\n";
  }
  return out;
}

int docs(std::ostream& out, std::ostream& err) {
  // The text comes from the policy built into the program. The rules/default.yaml looked for below
  // only identifies the folder and is not read.
  auto policy = loader::load_embedded();
  if (!policy) {
    err << "error: " << policy.error().to_string() << "\n";
    return 1;
  }
  const std::string dir = "docs";
  const std::string file = "docs/RULES.md";
  std::error_code ec;
  // The reference belongs beside the rules it documents: anywhere else it would only litter
  // whatever folder the command happened to run in.
  if (!std::filesystem::is_regular_file("rules/default.yaml", ec)) {
    err << "error: run `kestrove rules docs` from the top of a Tessiva Kestrove source folder "
           "(there is no rules/default.yaml here); nothing was written\n";
    return 2;
  }
  std::filesystem::create_directories(dir, ec);
  // The error code is tested and not the return value, which is also false when the folder already
  // exists.
  if (ec) {
    err << fmt::format("error: cannot create {}: {}\n", dir, ec.message());
    return 1;
  }
  // Built before the file is opened, because opening truncates it: a policy that cannot be
  // serialised leaves the existing reference as it was.
  std::string text;
  try {
    text = docs_text(*policy);
  } catch (const std::exception& e) {
    err << fmt::format("error: cannot write {}: {}\n", file, e.what());
    return 1;
  }
  if (auto failure = write_file(file, text)) {
    err << fmt::format("error: cannot write {}: {}\n", file, *failure);
    return 1;
  }
  out << fmt::format("Wrote {} ({} rules)\n", file, policy->rules.size()) << std::flush;
  return 0;
}

}  // namespace kestrove::rules
