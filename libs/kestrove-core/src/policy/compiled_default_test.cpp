#include "policy/compiled_default.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/catalog.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/score/features.hpp"
#include "paths/compiled_catalog.hpp"
#include "score/compiled_weights.hpp"

namespace kestrove_core::policy::loader {
namespace {

std::string default_policy_text() {
  std::ifstream in(KESTROVE_SOURCE_DIR "/rules/default.yaml", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The records made at build time must be what the policy reader makes of rules/default.yaml
// today: a stale or mistranslated compiled form would judge with rules nobody wrote.
TEST(CompiledDefaultPolicy, EqualsWhatTheReaderMakesOfTheFile) {
  auto compiled = compiled_default_policy();
  ASSERT_TRUE(compiled) << "this test program must link the compiled built-in policy";
  std::string text = default_policy_text();
  ASSERT_FALSE(text.empty());
  auto read = parse_source(Source::make(Layer::Embedded, kEmbeddedName, text));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*compiled, read->document);
  EXPECT_EQ(compiled->rules.size(), read->document.rules.size());
}

// Loading through the compiled form gives the merged policy the text gives, byte for byte in
// its JSON form, alone and under another layer.
TEST(CompiledDefaultPolicy, LoadsAsTheTextLoads) {
  auto text_only = parse_source(Source::embedded());
  ASSERT_TRUE(text_only);
  const ParsedSource parsed[] = {*text_only};
  auto from_text = merge(parsed);
  auto loaded = load_embedded();
  ASSERT_TRUE(from_text && loaded);
  EXPECT_EQ(*loaded, *from_text);
  EXPECT_EQ(json::to_pretty(to_json(*loaded)), json::to_pretty(to_json(*from_text)));

  const Source user =
      Source::make(Layer::User, "policy.yaml", "version: 1\ndisable: [secrets.dotenv]\n");
  const Source layered[] = {Source::embedded(), user};
  auto with_user = load_sources(layered);
  auto user_parsed = parse_source(user);
  ASSERT_TRUE(with_user && user_parsed);
  const ParsedSource both[] = {*text_only, *user_parsed};
  EXPECT_EQ(*with_user, *merge(both));
}

// The same for the sensitive-path catalog, made at build time from its text.
TEST(CompiledDefaultPolicy, SensitiveCatalogEqualsItsText) {
  auto compiled = paths::catalog::compiled_sensitive_catalog();
  ASSERT_TRUE(compiled) << "this test program must link the compiled sensitive-path catalog";
  auto read = paths::catalog::SensitivePathCatalog::embedded_text();
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(compiled->version, read->version);
  EXPECT_EQ(compiled->families, read->families);
  EXPECT_FALSE(compiled->families.empty());
}

// And for the built-in risk weights.
TEST(CompiledDefaultPolicy, RiskWeightsEqualTheirText) {
  auto compiled = score::features::compiled_builtin_weights();
  ASSERT_TRUE(compiled) << "this test program must link the compiled risk weights";
  auto read = score::features::FeatureScorer::from_yaml(score::features::kBuiltinWeightsYaml);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(compiled->in_order(), read->weights().in_order());
  EXPECT_EQ(score::features::FeatureScorer::builtin()->weights().in_order(),
            read->weights().in_order());
}

}  // namespace
}  // namespace kestrove_core::policy::loader
