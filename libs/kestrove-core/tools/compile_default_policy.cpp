// Build step: reads the built-in policy text with the policy reader and its per-document
// checks, the built-in sensitive-path catalog and the built-in risk weights with their readers,
// and writes them out as C++
// that constructs the same records. A hook process then starts from the records instead of
// parsing the YAML again on every run; the texts stay the one source, and tests keep both
// forms equal.
//
//   compile_default_policy OUTPUT.cpp

#include <fmt/format.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include "kestrove_core/paths/catalog.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/score/features.hpp"

namespace {

namespace schema = kestrove_core::policy::schema;
namespace loader = kestrove_core::policy::loader;
namespace catalog = kestrove_core::paths::catalog;

// A C++ string literal holding exactly these bytes (octal escapes end after three digits, so
// no following character can run into them).
std::string literal(std::string_view text) {
  std::string out = "std::string(\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  return out + fmt::format("\", {})", text.size());
}

template <typename T, typename F>
std::string optional_of(const std::optional<T>& value, F&& write) {
  return value ? write(*value) : "std::nullopt";
}

template <typename T, typename F>
std::string vector_of(std::string_view type, const std::vector<T>& items, F&& write) {
  std::string out = fmt::format("std::vector<{}>{{", type);
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + write(items[i]);
  return out + "}";
}

std::string texts(const std::vector<std::string>& items) {
  return vector_of("std::string", items, [](const std::string& s) { return literal(s); });
}

std::string optional_texts(const std::optional<std::vector<std::string>>& list) {
  return optional_of(list, texts);
}

std::string optional_text(const std::optional<std::string>& text) {
  return optional_of(text, [](const std::string& s) { return literal(s); });
}

std::string optional_bool(const std::optional<bool>& flag) {
  return optional_of(flag, [](bool b) { return std::string(b ? "true" : "false"); });
}

template <typename E>
std::string enum_value(std::string_view type, E value) {
  return fmt::format("static_cast<{}>({})", type, static_cast<int>(value));
}

std::string outcome(schema::Outcome o) { return enum_value("Outcome", o); }

std::string match(const schema::Match& m) {
  auto matches = [](const std::vector<schema::Match>& list) {
    return vector_of("Match", list, match);
  };
  std::string out = "Match{";
  out += ".any = " + optional_of(m.any, matches);
  out +=
      ", .access = " + optional_of(m.access, [](const std::vector<schema::Access>& list) {
        return vector_of("Access", list, [](schema::Access a) { return enum_value("Access", a); });
      });
  out += ", .paths = " + optional_texts(m.paths);
  out += ", .except_paths = " + optional_texts(m.except_paths);
  out += ", .program = " + optional_texts(m.program);
  out += ", .args_any = " + optional_texts(m.args_any);
  out += ", .args_all = " + optional_texts(m.args_all);
  out += ", .raw_any = " + optional_texts(m.raw_any);
  out += ", .flags = " + optional_texts(m.flags);
  out += ", .pipeline = " + optional_of(m.pipeline, matches);
  out += ", .dataflow = " + optional_of(m.dataflow, [](const schema::Dataflow& d) {
           return "Dataflow{" + literal(d.source) + ", " + literal(d.sink) + "}";
         });
  out += ", .network_sink = " + optional_bool(m.network_sink);
  out += ", .secret_content = " + optional_bool(m.secret_content);
  out += ", .outside_workspace = " + optional_bool(m.outside_workspace);
  out += ", .recursive = " + optional_bool(m.recursive);
  out += ", .dynamic_code = " + optional_bool(m.dynamic_code);
  out += ", .unknown_target = " + optional_bool(m.unknown_target);
  out += ", .mcp = " + optional_of(m.mcp, [](const schema::McpMatch& mcp) {
           return "McpMatch{" + optional_text(mcp.server) + ", " + optional_text(mcp.tool) + ", " +
                  optional_text(mcp.arg) + "}";
         });
  out += ", .agent = " + optional_of(m.agent, [](const std::vector<schema::AgentKind>& list) {
           return vector_of("AgentKind", list,
                            [](schema::AgentKind a) { return enum_value("AgentKind", a); });
         });
  out += ", .block_device = " + optional_bool(m.block_device);
  out += ", .system_program = " + optional_bool(m.system_program);
  return out + "}";
}

std::string rule(const schema::Rule& r) {
  return fmt::format("  file.rules.push_back(Rule{{{}, {}, {}, {}, {}, {}}});\n", literal(r.id),
                     optional_text(r.description), enum_value("Severity", r.severity),
                     outcome(r.decision), match(r.match), optional_text(r.agent_message));
}

std::string risk(const schema::RiskScore& score) {
  return fmt::format("RiskScore::make({:a}).value()", score.value());
}

std::string sensitive_catalog(const catalog::SensitivePathCatalog& c) {
  std::string out =
      "namespace kestrove_core::paths::catalog {\n\n"
      "std::optional<SensitivePathCatalog> compiled_sensitive_catalog() {\n"
      "  SensitivePathCatalog c;\n";
  out += fmt::format("  c.version = {};\n", c.version);
  out += fmt::format("  c.families.reserve({});\n", c.families.size());
  for (const catalog::SensitivePathFamily& f : c.families) {
    out +=
        fmt::format("  c.families.push_back(SensitivePathFamily{{{}, {}, {}, {}}});\n",
                    literal(f.id), literal(f.description), texts(f.paths), texts(f.except_paths));
  }
  return out + "  return c;\n}\n\n}  // namespace kestrove_core::paths::catalog\n";
}

std::string weights(const kestrove_core::score::features::FeatureWeights& w) {
  std::string out =
      "namespace kestrove_core::score::features {\n\n"
      "std::optional<FeatureWeights> compiled_builtin_weights() {\n"
      "  FeatureWeights w;\n";
  const auto values = w.in_order();
  for (std::size_t i = 0; i < values.size(); ++i) {
    out +=
        fmt::format("  w.{} = {:a};\n", kestrove_core::score::features::kFeatureKeys[i], values[i]);
  }
  return out + "  return w;\n}\n\n}  // namespace kestrove_core::score::features\n";
}

std::string program(const schema::PolicyFile& doc) {
  const schema::DefaultsPatch& d = doc.defaults;
  std::string out =
      "// Generated at build time from rules/default.yaml and the sensitive-path catalog by\n"
      "// compile_default_policy; do not edit.\n"
      "#include \"paths/compiled_catalog.hpp\"\n"
      "#include \"policy/compiled_default.hpp\"\n"
      "#include \"score/compiled_weights.hpp\"\n\n"
      "namespace kestrove_core::policy::loader {\n\n"
      "std::optional<schema::PolicyFile> compiled_default_policy() {\n"
      "  using namespace schema;\n"
      "  PolicyFile file;\n";
  out += fmt::format("  file.version = {};\n", doc.version);
  out += fmt::format("  file.allow_override_critical = {};\n", doc.allow_override_critical);
  out += "  file.defaults = DefaultsPatch{" + optional_of(d.unmatched, outcome) + ", " +
         optional_of(d.ask_timeout_seconds,
                     [](std::uint64_t n) { return fmt::format("std::uint64_t{{{}}}", n); }) +
         ", " + optional_of(d.on_timeout, outcome) + ", " + optional_of(d.on_no_ui, outcome) +
         ", " + optional_of(d.ask_threshold, risk) + "};\n";
  out += fmt::format("  file.rules.reserve({});\n", doc.rules.size());
  for (const schema::Rule& r : doc.rules) out += rule(r);
  out += "  file.disable = " + texts(doc.disable) + ";\n";
  out += "  return file;\n}\n\n}  // namespace kestrove_core::policy::loader\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compile_default_policy OUTPUT.cpp\n");
    return 2;
  }
  auto parsed = loader::parse_source(loader::Source::embedded());
  if (!parsed) {
    std::fprintf(stderr, "the built-in policy does not load: %s\n",
                 parsed.error().to_string().c_str());
    return 1;
  }
  auto sensitive = catalog::SensitivePathCatalog::embedded_text();
  if (!sensitive) {
    std::fprintf(stderr, "the built-in sensitive-path catalog does not load: %s\n",
                 sensitive.error().to_string().c_str());
    return 1;
  }
  auto scorer = kestrove_core::score::features::FeatureScorer::from_yaml(
      kestrove_core::score::features::kBuiltinWeightsYaml);
  if (!scorer) {
    std::fprintf(stderr, "the built-in risk weights do not load: %s\n",
                 scorer.error().to_string().c_str());
    return 1;
  }
  std::string text = program(parsed->document) + "\n" + sensitive_catalog(*sensitive) + "\n" +
                     weights(scorer->weights());
  // Written only when it changed, so a rebuild of the tool alone recompiles nothing.
  std::ifstream old(argv[1], std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == text) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
