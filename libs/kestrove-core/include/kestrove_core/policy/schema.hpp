#pragma once
// The records of one policy document (PolicyFile, DefaultsPatch, Rule, Match, Dataflow,
// McpMatch), the resolved Defaults, their strict YAML reading and their JSON form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace kestrove_core::policy::schema {

using model::context::AgentKind;
using model::decision::Outcome;
using model::decision::RiskScore;
using model::decision::Severity;

// The kinds of access an action makes to a path, in this order.
enum class Access : std::uint8_t { Read, Write, Delete, Copy, Send, Exec };
inline constexpr std::array<std::string_view, 6> kAccessNames = {"read", "write", "delete",
                                                                 "copy", "send",  "exec"};
std::string_view name(Access a);

struct DefaultsPatch {
  std::optional<Outcome> unmatched;
  std::optional<std::uint64_t> ask_timeout_seconds;
  std::optional<Outcome> on_timeout;
  std::optional<Outcome> on_no_ui;
  std::optional<RiskScore> ask_threshold;

  bool is_empty() const;
  bool operator==(const DefaultsPatch&) const = default;
};
inline constexpr std::array<std::string_view, 5> kDefaultsKeys = {
    "unmatched", "ask_timeout_seconds", "on_timeout", "on_no_ui", "ask_threshold"};

struct Dataflow {
  std::string source;
  std::string sink;
  bool operator==(const Dataflow&) const = default;
};

struct McpMatch {
  std::optional<std::string> server;
  std::optional<std::string> tool;
  std::optional<std::string> arg;  // a JSON Pointer into the tool call's arguments
  bool operator==(const McpMatch&) const = default;
};

// A rule's condition set. Every key is optional; a key present with an empty list differs
// from an absent key. Equality is structural, key by key.
struct Match {
  std::optional<std::vector<Match>> any;
  std::optional<std::vector<Access>> access;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::vector<std::string>> except_paths;
  // Written as one text or a list of texts; held as a list either way.
  std::optional<std::vector<std::string>> program;
  std::optional<std::vector<std::string>> args_any;
  std::optional<std::vector<std::string>> args_all;
  std::optional<std::vector<std::string>> raw_any;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::vector<Match>> pipeline;
  std::optional<Dataflow> dataflow;
  std::optional<bool> network_sink;
  std::optional<bool> secret_content;
  std::optional<bool> outside_workspace;
  // The action deletes a path with everything below it (rm -r, find -delete, a recursive
  // delete in interpreter code, an archiver removing the folders it packed), whichever program
  // does it.
  std::optional<bool> recursive;
  // The action runs shell code whose text cannot be known before it runs: a command string, an
  // eval or a sourced script from a variable of unknown value or a command's output, a
  // transform piped into a shell, a program word such text picks.
  std::optional<bool> dynamic_code;
  // A path the action deletes, changes with all below it, or writes where it may lie outside
  // the workspace, is a word whose value cannot be known before the command runs (a variable
  // of unknown value, a command's output) or lies in a folder that cannot be.
  std::optional<bool> unknown_target;
  std::optional<McpMatch> mcp;
  std::optional<std::vector<AgentKind>> agent;
  // A path the action names under /dev is a block device (a disk, partition, volume or disk
  // image): by what the node is where it exists, and where it does not, by `paths` naming it.
  std::optional<bool> block_device;
  // A path the action names bears the name of a program in the system's own program folders.
  std::optional<bool> system_program;

  // True when no key is present.
  bool is_empty() const;
  bool operator==(const Match&) const = default;
};
inline constexpr std::array<std::string_view, 21> kMatchKeys = {"any",
                                                                "access",
                                                                "paths",
                                                                "except_paths",
                                                                "program",
                                                                "args_any",
                                                                "args_all",
                                                                "raw_any",
                                                                "flags",
                                                                "pipeline",
                                                                "dataflow",
                                                                "network_sink",
                                                                "secret_content",
                                                                "outside_workspace",
                                                                "recursive",
                                                                "dynamic_code",
                                                                "unknown_target",
                                                                "mcp",
                                                                "agent",
                                                                "block_device",
                                                                "system_program"};

struct Rule {
  std::string id;
  std::optional<std::string> description;
  Severity severity = Severity::Info;
  Outcome decision = Outcome::Allow;
  Match match;
  std::optional<std::string> agent_message;

  bool operator==(const Rule&) const = default;
};
inline constexpr std::array<std::string_view, 6> kRuleKeys = {
    "id", "description", "severity", "decision", "match", "agent_message"};

struct PolicyFile {
  std::uint32_t version = 0;
  bool allow_override_critical = false;
  DefaultsPatch defaults;
  std::vector<Rule> rules;
  std::vector<std::string> disable;

  bool operator==(const PolicyFile&) const = default;
};
inline constexpr std::array<std::string_view, 5> kPolicyFileKeys = {
    "version", "allow_override_critical", "defaults", "rules", "disable"};

// The settings in force after all layers are merged.
struct Defaults {
  Outcome unmatched = Outcome::Allow;
  std::uint64_t ask_timeout_seconds = 30;
  Outcome on_timeout = Outcome::Deny;
  Outcome on_no_ui = Outcome::Deny;
  RiskScore ask_threshold = RiskScore::clamped(0.7);

  bool operator==(const Defaults&) const = default;
};

// --- Reading -----------------------------------------------------------------------------

// Reads one policy document strictly: exactly one document, no unknown or repeated keys at
// any level, required keys in declared order, YAML 1.2 core typing, at most 128 levels.
tl::expected<PolicyFile, yaml::Error> read_policy_file(std::string_view text);

// The record readers, for documents that embed policy records.
tl::expected<PolicyFile, yaml::Error> read_policy_file(const yaml::Value& v);
tl::expected<DefaultsPatch, yaml::Error> read_defaults_patch(const yaml::Value& v);
tl::expected<Rule, yaml::Error> read_rule(const yaml::Value& v);
tl::expected<Match, yaml::Error> read_match(const yaml::Value& v);

namespace string_or_list {
// One text or a list of texts, as `program` takes it: null is absent; a plain boolean or
// number, or a mapping, is refused ("a string or a list of strings"); any other scalar is a
// list of one; a sequence gives one text per entry, each scalar taken as written.
tl::expected<std::optional<std::vector<std::string>>, yaml::Error> read(const yaml::Value& v);
}  // namespace string_or_list

// --- JSON form ---------------------------------------------------------------------------

// Only the keys the match sets, in declared order; `{}` for the empty match.
json::Json to_json(const Match& m);
json::Json to_json(const Dataflow& d);
json::Json to_json(const McpMatch& m);
// All five keys, in declared order.
json::Json to_json(const Defaults& d);
// The rule's keys in declared order, `description` and `agent_message` only when set. The
// merged policy writes its rules through this, after its own `layer` and `source`.
void append_json(const Rule& r, json::Json& object);

}  // namespace kestrove_core::policy::schema
