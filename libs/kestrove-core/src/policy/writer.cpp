/*
 * Writes a `PolicyFile` as YAML by sending a sequence of events to one `yaml::Emitter`. Each key
 * must be followed by exactly one value, and each `begin_` call needs its matching `end_` call, so
 * the helpers check for an unset field before they write the key. Keys come out in the order of
 * the calls here, not in the order of the file that was read. Problems in the emitter surface at
 * the end, as the result of `finish`.
 */
#include "kestrove_core/policy/writer.hpp"

#include <string>

#include "kestrove_core/yaml/emitter.hpp"

namespace kestrove_core::policy::writer {
namespace {

using schema::Match;

// Keys are fixed words from this code and go out plain; strings taken from the policy go through
// `text`, which quotes them where YAML would read something else, such as 'true'.
void key(yaml::Emitter& out, std::string_view k) { out.plain(k); }

void texts(yaml::Emitter& out, std::string_view k,
           const std::optional<std::vector<std::string>>& v) {
  // An unset list writes nothing, but a list that is set and empty still writes its key, because
  // the reader tells the two apart.
  if (!v) return;
  key(out, k);
  out.begin_sequence();
  for (const std::string& s : *v) out.text(s);
  out.end_sequence();
}

void optional_text(yaml::Emitter& out, std::string_view k, const std::optional<std::string>& v) {
  if (!v) return;
  key(out, k);
  out.text(*v);
}

// A false flag is written too; leaving it out would turn it into an unset one on the next read.
void flag(yaml::Emitter& out, std::string_view k, const std::optional<bool>& v) {
  if (!v) return;
  key(out, k);
  out.plain(*v ? "true" : "false");
}

template <typename E, typename Names>
void names(yaml::Emitter& out, std::string_view k, const std::optional<std::vector<E>>& v,
           const Names& table) {
  if (!v) return;
  key(out, k);
  out.begin_sequence();
  // The enum value is the index into `table`, so the names must stand in the order of the
  // enumerators.
  for (E e : *v) out.plain(table.at(static_cast<std::size_t>(e)));
  out.end_sequence();
}

void outcome(yaml::Emitter& out, std::string_view k, schema::Outcome o) {
  key(out, k);
  out.plain(model::decision::name(o));
}

// Declared early because `matches` and `write_match` call each other for the nested `any` and
// `pipeline` lists.
void write_match(yaml::Emitter& out, const Match& m);

void matches(yaml::Emitter& out, std::string_view k, const std::optional<std::vector<Match>>& v) {
  if (!v) return;
  key(out, k);
  out.begin_sequence();
  for (const Match& m : *v) write_match(out, m);
  out.end_sequence();
}

void write_match(yaml::Emitter& out, const Match& m) {
  out.begin_mapping();
  matches(out, "any", m.any);
  names(out, "access", m.access, schema::kAccessNames);
  texts(out, "paths", m.paths);
  texts(out, "except_paths", m.except_paths);
  texts(out, "program", m.program);
  texts(out, "args_any", m.args_any);
  texts(out, "args_all", m.args_all);
  texts(out, "raw_any", m.raw_any);
  texts(out, "flags", m.flags);
  matches(out, "pipeline", m.pipeline);
  // Both members are written unconditionally, since the reader refuses a `dataflow` that lacks
  // either.
  if (m.dataflow) {
    key(out, "dataflow");
    out.begin_mapping();
    key(out, "source");
    out.text(m.dataflow->source);
    key(out, "sink");
    out.text(m.dataflow->sink);
    out.end_mapping();
  }
  flag(out, "network_sink", m.network_sink);
  flag(out, "secret_content", m.secret_content);
  flag(out, "outside_workspace", m.outside_workspace);
  flag(out, "recursive", m.recursive);
  flag(out, "dynamic_code", m.dynamic_code);
  flag(out, "unknown_target", m.unknown_target);
  // Tests whether the record is set, not whether it has members, so an empty one is kept as `{}`.
  if (m.mcp) {
    key(out, "mcp");
    out.begin_mapping();
    optional_text(out, "server", m.mcp->server);
    optional_text(out, "tool", m.mcp->tool);
    optional_text(out, "arg", m.mcp->arg);
    out.end_mapping();
  }
  names(out, "agent", m.agent, model::context::kAgentKindNames);
  flag(out, "block_device", m.block_device);
  flag(out, "system_program", m.system_program);
  out.end_mapping();
}

void write_defaults(yaml::Emitter& out, const schema::DefaultsPatch& d) {
  out.begin_mapping();
  if (d.unmatched) outcome(out, "unmatched", *d.unmatched);
  // Tests for presence and not for a nonzero number, so a timeout of 0 is written.
  if (d.ask_timeout_seconds) {
    key(out, "ask_timeout_seconds");
    out.plain(std::to_string(*d.ask_timeout_seconds));
  }
  if (d.on_timeout) outcome(out, "on_timeout", *d.on_timeout);
  if (d.on_no_ui) outcome(out, "on_no_ui", *d.on_no_ui);
  if (d.ask_threshold) {
    key(out, "ask_threshold");
    // Gives a whole number a fraction: 1 is written as 1.0.
    out.plain(yaml::float_text(d.ask_threshold->value()));
  }
  out.end_mapping();
}

void write_rule(yaml::Emitter& out, const schema::Rule& r) {
  out.begin_mapping();
  key(out, "id");
  out.text(r.id);
  optional_text(out, "description", r.description);
  key(out, "severity");
  out.plain(model::decision::name(r.severity));
  outcome(out, "decision", r.decision);
  key(out, "match");
  write_match(out, r.match);
  optional_text(out, "agent_message", r.agent_message);
  out.end_mapping();
}

}  // namespace

tl::expected<std::string, yaml::Error> to_yaml(const schema::PolicyFile& file) {
  yaml::Emitter out;
  out.begin_mapping();
  key(out, "version");
  out.plain(std::to_string(file.version));
  // Left out when false, because a missing key reads back as false.
  if (file.allow_override_critical) flag(out, "allow_override_critical", true);
  if (!file.defaults.is_empty()) {
    key(out, "defaults");
    write_defaults(out, file.defaults);
  }
  // An empty top-level list and a missing one read back as the same record, so `rules` and
  // `disable` are dropped when empty, unlike the lists inside a match.
  if (!file.rules.empty()) {
    key(out, "rules");
    out.begin_sequence();
    for (const schema::Rule& r : file.rules) write_rule(out, r);
    out.end_sequence();
  }
  if (!file.disable.empty()) {
    texts(out, "disable", file.disable);
  }
  out.end_mapping();
  return out.finish();
}

}  // namespace kestrove_core::policy::writer
