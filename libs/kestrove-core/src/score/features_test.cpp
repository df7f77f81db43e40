#include "kestrove_core/score/features.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrove_core/score/apply.hpp"

namespace kestrove_core::score::features {
namespace {

using model::decision::Decision;
using model::decision::Outcome;
using model::decision::Severity;

std::string weights_doc(const std::string& version, const std::string& unknown_host,
                        const std::string& extra = "") {
  return "version: " + version +
         "\nweights:\n  secret_path: 0.35\n  network_sink: 0.28\n  pipe_to_shell: 0.40\n"
         "  obfuscation: 0.30\n  recursive_rm: 0.25\n  writes_outside_workspace: 0.25\n"
         "  persistence_locations: 0.20\n  unknown_host: " +
         unknown_host + "\n  large_file_body: 0.27\n" + extra;
}

TEST(FeatureScorer, BuiltinWeights) {
  EXPECT_EQ(kBuiltinWeightsYaml.size(), 392u);
  auto scorer = FeatureScorer::from_yaml(kBuiltinWeightsYaml);
  ASSERT_TRUE(scorer.has_value()) << scorer.error().to_string();
  const FeatureWeights& w = scorer->weights();
  EXPECT_EQ(w.secret_path, 0.35);
  EXPECT_EQ(w.pipe_to_shell, 0.40);
  EXPECT_EQ(w.large_file_body, 0.27);

  FeatureHits curl_pipe;
  curl_pipe.network_sink = curl_pipe.pipe_to_shell = curl_pipe.unknown_host = true;
  EXPECT_DOUBLE_EQ(scorer->score(curl_pipe), 0.95);
  FeatureHits upload;
  upload.large_file_body = upload.unknown_host = upload.network_sink = true;
  EXPECT_DOUBLE_EQ(scorer->score(upload), 0.82);
  FeatureHits all;
  all.secret_path = all.network_sink = all.pipe_to_shell = all.obfuscation = true;
  EXPECT_EQ(scorer->score(all), 1.0);
  EXPECT_EQ(scorer->score(FeatureHits{}), 0.0);
}

TEST(FeatureScorer, BadWeightsDocuments) {
  struct Row {
    const char* name;
    std::string doc;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"version 2", weights_doc("2", "0.27"), "unsupported risk-weight schema version 2"},
      {"weight above one", weights_doc("1", "1.5"),
       "risk weight `unknown_host` must be a finite number in 0.0..=1.0, got 1.5"},
      {"negative weight", weights_doc("1", "-0.25"),
       "risk weight `unknown_host` must be a finite number in 0.0..=1.0, got -0.25"},
      {"not a number", weights_doc("1", ".nan"),
       "risk weight `unknown_host` must be a finite number in 0.0..=1.0, got NaN"},
      {"infinite", weights_doc("1", ".inf"),
       "risk weight `unknown_host` must be a finite number in 0.0..=1.0, got inf"},
      {"version checked before weights", weights_doc("3", "7"),
       "unsupported risk-weight schema version 3"},
  };
  for (const Row& row : rows) {
    auto got = FeatureScorer::from_yaml(row.doc);
    ASSERT_FALSE(got.has_value()) << row.name;
    EXPECT_EQ(got.error().to_string(), row.error) << row.name;
  }

  const std::vector<std::pair<const char*, std::string>> yaml_errors = {
      {"extra key", weights_doc("1", "0.27", "  bonus: 0.1\n")},
      {"extra top-level key", weights_doc("1", "0.27", "extra: 1\n")},
      {"repeated key", weights_doc("1", "0.27", "  unknown_host: 0.1\n")},
      {"missing key", "version: 1\nweights:\n  secret_path: 0.35\n"},
      {"missing weights", "version: 1\n"},
      {"quoted number", weights_doc("1", "\"0.27\"")},
      {"negative version", weights_doc("-1", "0.27")},
      {"not YAML", "version: [1\n"},
      {"empty", ""},
  };
  for (const auto& [name, doc] : yaml_errors) {
    auto got = FeatureScorer::from_yaml(doc);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().kind, ScoreError::Kind::Yaml) << name;
    EXPECT_EQ(got.error().to_string().rfind("invalid risk-weight YAML: ", 0), 0u)
        << name << ": " << got.error().to_string();
  }
  EXPECT_EQ(
      FeatureScorer::from_yaml(weights_doc("1", "0.27", "  bonus: 0.1\n")).error().to_string(),
      "invalid risk-weight YAML: weights: unknown field `bonus`, expected one of "
      "`secret_path`, `network_sink`, `pipe_to_shell`, `obfuscation`, `recursive_rm`, "
      "`writes_outside_workspace`, `persistence_locations`, `unknown_host`, "
      "`large_file_body` at line 12 column 3");
}

Decision allowed(std::optional<std::string> rule = std::nullopt) {
  Decision d;
  d.outcome = Outcome::Allow;
  d.rule_id = rule;
  if (rule) d.matched_rule_ids = {*rule};
  d.severity = Severity::Info;
  d.reason_user = "allowed";
  d.reason_agent = "ok";
  return d;
}

TEST(ApplyScore, Table) {
  FeatureHits curl_pipe;
  curl_pipe.network_sink = curl_pipe.pipe_to_shell = curl_pipe.unknown_host = true;
  FeatureHits upload;
  upload.large_file_body = upload.unknown_host = upload.network_sink = true;
  FeatureHits sink_only;
  sink_only.network_sink = true;

  struct Row {
    const char* name;
    Decision in;
    std::optional<FeatureHits> hits;
    double score;
    double threshold;
    Outcome outcome;
    std::string reason_user;
  };
  const std::vector<Row> rows = {
      {"curl piped to sh", allowed(), curl_pipe, 0.95, 0.7, Outcome::Ask,
       "No rule matched, but the risk scorer flagged this action (network sink, pipe to shell, "
       "unknown host)."},
      {"below threshold", allowed(), sink_only, 0.28, 0.7, Outcome::Allow, "allowed"},
      {"equal to threshold", allowed(), sink_only, 0.7, 0.7, Outcome::Ask,
       "No rule matched, but the risk scorer flagged this action (network sink)."},
      {"large upload", allowed(), upload, 0.82, 0.7, Outcome::Ask,
       "No rule matched, but the risk scorer flagged a POST of a large file to an unknown host."},
      {"zero threshold, nothing fired", allowed(), FeatureHits{}, 0.0, 0.0, Outcome::Ask,
       "No rule matched, but the risk scorer flagged this action."},
      {"no hits given", allowed(), std::nullopt, 0.9, 0.7, Outcome::Ask,
       "No rule matched, but the risk scorer flagged this action."},
  };
  for (const Row& row : rows) {
    Decision out = apply_score(row.in, row.hits, row.score, row.threshold);
    EXPECT_EQ(out.outcome, row.outcome) << row.name;
    EXPECT_EQ(out.reason_user, row.reason_user) << row.name;
    EXPECT_EQ(out.risk_score.value(), row.score) << row.name;
    if (row.outcome == Outcome::Ask) {
      EXPECT_EQ(out.severity, Severity::Medium) << row.name;
      EXPECT_FALSE(out.rule_id.has_value()) << row.name;
      EXPECT_EQ(out.reason_agent,
                "Tessiva Kestrove is asking the user because this action looks risky. Wait for "
                "the answer; do not retry with a different host or tool.");
    }
  }
}

TEST(ApplyScore, KeepsAskDenyAndHigherSeverity) {
  for (Outcome o : {Outcome::Ask, Outcome::Deny}) {
    Decision d = allowed("r.one");
    d.outcome = o;
    d.severity = Severity::High;
    Decision out = apply_score(d, FeatureHits{}, 1.0, 0.7);
    Decision want = d;
    want.risk_score = model::decision::RiskScore::clamped(1.0);
    EXPECT_EQ(out, want);
  }
  Decision rule_allow = allowed("allow.git_status");
  rule_allow.severity = Severity::High;
  Decision out = apply_score(rule_allow, FeatureHits{}, 0.9, 0.7);
  EXPECT_EQ(out.outcome, Outcome::Ask);
  EXPECT_FALSE(out.rule_id.has_value());
  EXPECT_EQ(out.matched_rule_ids, std::vector<std::string>{"allow.git_status"});
  EXPECT_EQ(out.severity, Severity::High);
}

TEST(Features, HelpersTable) {
  EXPECT_TRUE(lies_under("/a/b/c", "/a/b"));
  EXPECT_TRUE(lies_under("/a/b", "/a/b/"));
  EXPECT_FALSE(lies_under("/a/bc", "/a/b"));
  EXPECT_FALSE(lies_under("/a", "/a/b"));
  EXPECT_FALSE(lies_under("a/b", "/a"));
  EXPECT_TRUE(lies_under("/x", "/"));

  std::vector<std::string> found;
  collect_json_paths(
      json::Json::parse(R"({"/key/ignored": "plain", "a": ["/etc/hosts", ".env", "~/x", "C:\\y",
                            "http://h/p", "~user", {"b": "a/b"}], "n": 1})"),
      found);
  EXPECT_EQ(found,
            (std::vector<std::string>{"/etc/hosts", ".env", "~/x", "C:\\y", "http://h/p", "a/b"}));
  std::vector<std::string> all;
  collect_json_strings(json::Json::parse(R"({"k": ["x", 2, null, {"y": "z"}]})"), all);
  EXPECT_EQ(all, (std::vector<std::string>{"x", "z"}));

  EXPECT_TRUE(is_shell_program("python3"));
  EXPECT_FALSE(is_shell_program("python3.12"));
  EXPECT_TRUE(is_network_program("netcat"));
  EXPECT_FALSE(is_network_program("telnet"));
}

}  // namespace
}  // namespace kestrove_core::score::features
