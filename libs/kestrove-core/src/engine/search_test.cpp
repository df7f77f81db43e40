#include "kestrove_core/engine/search.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrove_core::engine::search {
namespace {

// A made-up tree: folder -> its entries; every walk into a folder is counted.
struct FakeTree {
  std::map<std::string, std::vector<Listed>> folders;
  mutable std::vector<std::string> listed;
  ListEntries lister() const {
    return [this](const std::string& f) -> std::optional<std::vector<Listed>> {
      listed.push_back(f);
      auto it = folders.find(f);
      if (it == folders.end()) return std::nullopt;
      return it->second;
    };
  }
};

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() : ctx("/h", "/h/ws") {
    tree.folders["/h"] = {{".ssh", true}, {"ws", true}, {"notes.md", false}, {"link", false}};
    tree.folders["/h/.ssh"] = {{"id_rsa", false}, {"id_rsa.pub", false}, {"config", false}};
    tree.folders["/h/ws"] = {{"src", true}, {"README.md", false}};
    tree.folders["/h/ws/src"] = {{"main.c", false}, {".env", false}};
  }
  std::vector<std::string> reads(const std::string& folder, std::optional<std::string> filter,
                                 std::size_t budget = kMaxEntries) const {
    return protected_reads(ctx, folder, filter, patterns, tree.lister(), budget);
  }

  paths::PathContext ctx;
  FakeTree tree;
  std::vector<std::string> patterns = {"~/.ssh/id_*", "**/.env", "~/.aws/credentials"};
};

TEST_F(SearchTest, ProtectedFilesTheFilterLetsThrough) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string folder;
    std::optional<std::string> filter;
    V want;
  } cases[] = {
      {"the key folder", "/h/.ssh", std::nullopt, V{"/h/.ssh/id_rsa", "/h/.ssh/id_rsa.pub"}},
      {"home, by name", "/h", "id_rsa", V{"/h/.ssh/id_rsa"}},
      {"home, by a path filter", "/h", "**/id_rsa", V{"/h/.ssh/id_rsa"}},
      {"home, a filter no secret passes", "/h", "*.md", V{}},
      {"home, a negated filter lets all through", "/h", "!*.md",
       V{"/h/.ssh/id_rsa", "/h/.ssh/id_rsa.pub", "/h/ws/src/.env"}},
      {"the workspace", "/h/ws", std::nullopt, V{"/h/ws/src/.env"}},
      {"the workspace, C files only", "/h/ws", "*.c", V{}},
      {"a path filter is taken below the folder searched", "/h/ws/src", "src/*", V{}},
      {"a name filter that lets the secret through", "/h/ws/src", ".env", V{"/h/ws/src/.env"}},
  };
  for (const auto& c : cases) {
    V got = reads(c.folder, c.filter);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(SearchTest, OnlyTheFoldersThatCanHoldSecretsAreWalked) {
  // A search of the workspace looks into the workspace only, not the key folder above it.
  reads("/h/ws", std::nullopt);
  EXPECT_EQ(tree.listed, (std::vector<std::string>{"/h/ws", "/h/ws/src"}));
  // Of a secret folder's subfolder only when a pattern reaches below it.
  tree.listed.clear();
  reads("/h/.ssh/old", std::nullopt);
  EXPECT_EQ(tree.listed, (std::vector<std::string>{"/h/.ssh/old"}));
}

TEST_F(SearchTest, NamesAreComparedIgnoringCase) {
  // "\u212A" (Kelvin sign) folds to "k": a name that holds it is left to the regex.
  tree.folders["/h/ws/up"] = {
      {".Env", false}, {".ENV.local", false}, {"env", false}, {".\u212Aey", false}};
  patterns.push_back("**/.key");
  std::vector<std::string> got = reads("/h/ws/up", std::nullopt);
  EXPECT_EQ(got, (std::vector<std::string>{"/h/ws/up/.Env", "/h/ws/up/.\u212Aey"}));
  patterns.push_back("**/.env.*");
  got = reads("/h/ws/up", std::nullopt);
  EXPECT_EQ(got, (std::vector<std::string>{"/h/ws/up/.Env", "/h/ws/up/.ENV.local",
                                           "/h/ws/up/.\u212Aey"}));
}

TEST_F(SearchTest, AWalkCutShortStandsForWhatItCouldNotSee) {
  std::vector<std::string> got = reads("/h/ws", "*.c", 2);
  EXPECT_EQ(got, (std::vector<std::string>{"/h/ws/**/.env"}));
}

TEST(ReadPatterns, RulesThatAskOrDenyReadsAndTheCatalog) {
  auto policy = policy::loader::load(policy::loader::Paths::make(std::nullopt, "/nonexistent"));
  ASSERT_TRUE(policy);
  std::vector<std::string> got = read_patterns(*policy);
  auto has = [&](const std::string& p) {
    return std::find(got.begin(), got.end(), p) != got.end();
  };
  EXPECT_TRUE(has("~/.ssh/id_*"));  // a denying rule
  EXPECT_TRUE(has("**/.env"));      // an asking rule
  EXPECT_TRUE(has("/**/.env"));     // the catalog
  EXPECT_FALSE(has("~/.ssh"));      // write and delete only
}

}  // namespace
}  // namespace kestrove_core::engine::search
