#include "mcp_wrap/wrapper.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrove::mcp_wrap {
namespace {

namespace fs = std::filesystem;

const std::string kConfig = R"({
  "numbers": [1.0, 2e5],
  "mcpServers": {"fs": {"command": "npx", "args": ["-y", "pkg"]},
                 "web": {"type": "http", "url": "https://x"}}
}
)";

class Wrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrove-mcpwrap-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    fs::create_directories(home_ + "/project");
  }
  void TearDown() override { fs::remove_all(home_); }
  McpWrapper wrapper(const std::string& exe = "/opt/bin/kestrove") const {
    return McpWrapper::with(EnvMcpLocations(home_, home_ + "/project", std::nullopt), exe);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::size_t siblings(const std::string& folder) const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      n += e.path().filename().string().find(".kestrove.") != std::string::npos;
    return n;
  }
  std::string home_;
};

TEST_F(Wrapper, NothingFound) {
  auto out = wrapper().edit_all(false, false);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(wrap_report(*out, true), "No MCP server configs found.\n");
  EXPECT_EQ(unwrap_report(*out, false), "No MCP server configs found.\n");
}

TEST_F(Wrapper, WrapThenUnwrapRestoresExactBytesAndMode) {
  const std::string path = home_ + "/.claude.json";
  put(path, kConfig);
  ::chmod(path.c_str(), 0640);

  auto dry = wrapper().edit_all(false, true);
  ASSERT_TRUE(dry) << dry.error().full();
  EXPECT_EQ(read(path), kConfig);
  EXPECT_EQ(siblings(home_), 0u);
  ASSERT_EQ(dry->size(), 1u);
  std::string report = wrap_report(*dry, true);
  EXPECT_EQ(report.substr(0, report.find("---")), "Wrapped stdio MCP server 'fs' in " + path +
                                                      "\nSkipping HTTP/SSE MCP server 'web' in " +
                                                      path + " (post-MVP)\n");
  EXPECT_NE(
      report.find(
          "\n-  \"mcpServers\": {\"fs\": {\"command\": \"npx\", \"args\": [\"-y\", \"pkg\"]},\n"),
      std::string::npos);
  EXPECT_TRUE(report.ends_with(" }\n\nDry-run: no files were written.\n")) << report;

  ASSERT_TRUE(wrapper().edit_all(false, false));
  std::string wrapped = read(path);
  EXPECT_NE(
      wrapped.find(
          R"("command": "/opt/bin/kestrove", "args": ["mcp-proxy", "--name", "fs", "--", "npx", "-y", "pkg"])"),
      std::string::npos);
  EXPECT_NE(wrapped.find("[1.0, 2e5]"), std::string::npos);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(siblings(home_), 1u);

  auto second = wrapper().edit_all(false, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(wrap_report(*second, false), "Skipping HTTP/SSE MCP server 'web' in " + path +
                                             " (post-MVP)\nNo stdio MCP servers to wrap.\n");
  EXPECT_EQ(siblings(home_), 1u);

  auto back = wrapper().edit_all(true, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(unwrap_report(*back, false), "Unwrapped stdio MCP server 'fs' in " + path + "\n");
  EXPECT_EQ(read(path), kConfig);
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  auto none = wrapper().edit_all(true, false);
  ASSERT_TRUE(none);
  EXPECT_EQ(unwrap_report(*none, false), "No Tessiva Kestrove MCP wrappers were installed.\n");
}

TEST_F(Wrapper, UnwrapInPlaceWhenTheBackupCannotBeTrusted) {
  const std::string path = home_ + "/.cursor/mcp.json";
  put(path, kConfig);
  ASSERT_TRUE(wrapper().edit_all(false, false));

  // The program moved: re-wrapping the backup no longer reproduces the file.
  auto moved = wrapper("/new/kestrove-renamed").edit_all(true, false);
  ASSERT_TRUE(moved) << moved.error().full();
  EXPECT_EQ(moved->at(0).unwrapped, std::vector<std::string>{"fs"});
  EXPECT_EQ(read(path), kConfig);  // in place gives the same bytes: args were present

  // A server added after a first wrap: the second wrap's backup still holds the first
  // wrapped entry, so restoring it would leave that server wrapped.
  const std::string two = R"({"mcpServers": {"a": {"command": "x"}}})";
  put(path, two);
  ASSERT_TRUE(wrapper().edit_all(false, false));
  std::string once = read(path);
  once.insert(once.find("}}}") + 1, R"(, "b": {"command": "y"})");
  put(path, once);
  ASSERT_TRUE(wrapper().edit_all(false, false));
  auto back = wrapper().edit_all(true, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(
      read(path),
      R"({"mcpServers": {"a": {"command": "x", "args": []}, "b": {"command": "y", "args": []}}})");
}

TEST_F(Wrapper, CodexFileRoundTripsForEveryTableForm) {
  const std::string path = home_ + "/.codex/config.toml";
  const std::string forms[] = {
      "# servers\n[mcp_servers.fs]  # files\ncommand = 'npx'\nargs = [\n  '-y', # "
      "yes\n]\n\n[tui]\n",
      "[mcp_servers.fs]\n  command = \"npx\"\n  env = { A = \"1\" }\n\n[mcp_servers.fs.more]\n",
      "mcp_servers.fs.command = \"npx\"\r\nmcp_servers.fs.cwd = \"/w\"",
      "[mcp_servers]\nfs.command = \"npx\"\nfs.args = [\"-y\"]  # c\n",
      "mcp_servers = { fs = { command = \"npx\" } }\n",
      "[mcp_servers]\nfs = { command = \"npx\", args = [] } # c\n",
  };
  for (const std::string& text : forms) {
    fs::remove_all(home_ + "/.codex");
    put(path, text);
    ::chmod(path.c_str(), 0640);

    auto dry = wrapper().edit_all(false, true);
    ASSERT_TRUE(dry) << text << ": " << dry.error().full();
    EXPECT_EQ(read(path), text);
    EXPECT_EQ(siblings(home_ + "/.codex"), 0u);
    std::string report = wrap_report(*dry, true);
    EXPECT_TRUE(report.starts_with("Wrapped stdio MCP server 'fs' in " + path + "\n--- " + path +
                                   "\n+++ " + path + "\n@@ -1,"))
        << report;
    EXPECT_TRUE(report.ends_with("\n\nDry-run: no files were written.\n")) << report;
    EXPECT_EQ(dry->at(0).label, "Codex");

    ASSERT_TRUE(wrapper().edit_all(false, false));
    EXPECT_NE(read(path).find("\"mcp-proxy\", \"--name\", \"fs\", \"--\", \"npx\""),
              std::string::npos)
        << read(path);
    auto second = wrapper().edit_all(false, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(wrap_report(*second, false), "MCP configs already wrapped.\n");

    auto back = wrapper().edit_all(true, false);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(unwrap_report(*back, false), "Unwrapped stdio MCP server 'fs' in " + path + "\n");
    EXPECT_EQ(read(path), text);
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }

  put(path, "[mcp_servers.fs]\ncommand = \"npx\"\nargs = \"-y\"\n");
  auto refused = wrapper().edit_all(true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(),
            "cannot unwrap " + path + ": mcp_servers.fs.args must be an array");
}

TEST_F(Wrapper, ErrorsNameTheFile) {
  const std::string path = home_ + "/project/.mcp.json";
  put(path, R"({"mcpServers": {"s": {"command": "x"}}})");
  auto failed_json = home_ + "/.claude.json";
  put(failed_json, "{");
  auto err = wrapper().edit_all(false, false);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().full().starts_with("cannot wrap " + failed_json +
                                             ": MCP config is not valid JSON: "))
      << err.error().full();
  fs::remove(failed_json);

  ::mkfifo((home_ + "/.claude.json").c_str(), 0600);
  auto fifo = wrapper().edit_all(false, false);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().full(), "cannot read " + failed_json + ": Invalid argument");
}

}  // namespace
}  // namespace kestrove::mcp_wrap
