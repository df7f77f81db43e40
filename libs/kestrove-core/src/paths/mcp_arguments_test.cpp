/*
 * Feeds tool names and JSON arguments to the extractors and compares the paths, commands and
 * access they give. Whole lists are compared, so order and duplicates count as well as content.
 * The path tables leave out the guessed entries, and a separate test checks those.
 */
#include "kestrove_core/paths/mcp_arguments.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::paths::mcp_arguments {
namespace {

// Renders each path as its access and text, such as "read a.txt". With the default empty
// `is_folder` nothing is looked up, and only a trailing "/" marks a folder.
std::vector<std::string> named(std::string_view tool, const char* args,
                               const extract::FolderTest& is_folder = {}) {
  std::vector<std::string> out;
  for (const auto& p : file_arguments(tool, json::Json::parse(args), is_folder)) {
    // The read and write every path also counts as for the rules naming it are checked apart.
    if (p.guessed) continue;
    out.push_back(std::string(policy::schema::name(p.access)) + " " + p.path);
  }
  return out;
}

using Names = std::vector<std::string>;

// The file address row loses its scheme, is cut at "?" and has "%2E" decoded to ".", which gives
// "/home/u/.ssh/id_rsa". Under a key that names no file a string must look like a path:
// "a/../../x" holds "/../" and counts, while "a..b", "rel/ative" and the http address do not.
TEST(McpArguments, EveryFormOfAFileArgumentIsFound) {
  struct Case {
    const char* name;
    const char* tool;
    const char* args;
    Names expected;
  } cases[] = {
      {"list under paths",
       "read_multiple_files",
       R"({"paths":["a.txt","~/.ssh/id_rsa"]})",
       {"read a.txt", "read ~/.ssh/id_rsa"}},
      {"key spelled in camel case", "write_file", R"({"filePath":"x","content":"c"})", {"write x"}},
      {"file address",
       "read_file",
       R"({"path":"file:///home/u/%2Essh/id_rsa?x#y"})",
       {"read /home/u/.ssh/id_rsa"}},
      {"file address with a host",
       "get",
       R"({"uri":"FILE://localhost/etc/passwd"})",
       {"read /etc/passwd"}},
      {"file address with one slash", "get", R"({"a":"file:/etc/hosts"})", {"read /etc/hosts"}},
      {"absolute or home path under any key, at any depth",
       "inspect",
       R"({"o":{"where":["/etc/shadow","~","~/x","rel/ative","http://h/p"]}})",
       {"read /etc/shadow", "read ~", "read ~/x"}},
      {"copy reads its source and writes its destination",
       "copy_file",
       R"({"source":"~/.aws/credentials","destination":"out"})",
       {"copy ~/.aws/credentials", "write out"}},
      {"move also deletes its source",
       "move_file",
       R"({"source":"a","dest":"b"})",
       {"copy a", "delete a", "write b"}},
      {"delete", "delete_file", R"({"path":"a"})", {"delete a"}},
      {"no file", "echo", R"({"text":"hello","n":1})", {}},
      {"arguments not an object", "read_file", R"("/etc/passwd")", {"read /etc/passwd"}},
      {"relative path climbing out, under any key",
       "open",
       R"({"location":"../.ssh/id_rsa","b":"a/../../x","c":"a..b"})",
       {"read ../.ssh/id_rsa", "read a/../../x"}},
      {"json document inside a string",
       "batch",
       R"({"payload":"{\"ops\":[{\"path\":\"~/.aws/credentials\"}]}"})",
       {"read ~/.aws/credentials"}},
  };
  // Results follow the order of the members as written: in the move row "source" comes before
  // "dest", so the copy and delete of "a" precede the write of "b".
  for (const Case& c : cases) EXPECT_EQ(named(c.tool, c.args), c.expected) << c.name;
}

TEST(McpArguments, AFolderStandsForWhatIsInIt) {
  // Stands in for the disk: just this one path is a folder.
  const extract::FolderTest is_folder = [](std::string_view p) { return p == "~/.ssh"; };
  EXPECT_EQ(named("search_files", R"({"path":"~/.ssh","pattern":"id"})", is_folder),
            (Names{"read ~/.ssh", "read ~/.ssh/*"}));
  EXPECT_EQ(named("list_directory", R"({"path":"/etc/"})"), (Names{"read /etc/", "read /etc/*"}));
  EXPECT_EQ(named("read_file", R"({"path":"~/.ssh/id_rsa"})", is_folder),
            (Names{"read ~/.ssh/id_rsa"}));
}

// Every path also counts as read and written for the rules that name it, and a folder stands
// for everything below it.
TEST(McpArguments, PathsCountAsReadAndWrittenForTheRulesNamingThem) {
  // "p" is no file key, so the path is found by its "~/". "save_file" holds no access word and
  // falls back to read, which leaves write as the one guessed entry.
  const auto all = file_arguments("save_file", json::Json::parse(R"({"p":"~/.bashrc"})"), {});
  std::vector<std::string> got;
  for (const auto& p : all) {
    got.push_back(std::string(policy::schema::name(p.access)) + (p.guessed ? "?" : "") + " " +
                  p.path);
  }
  EXPECT_EQ(got, (Names{"read ~/.bashrc", "write? ~/.bashrc"}));
  const extract::FolderTest home = [](std::string_view p) { return p == "~"; };
  const auto folder = file_arguments("grep", json::Json::parse(R"({"path":"~"})"), home);
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.front().below);
}

// List words are quoted one by one, and a quote inside becomes '\'', so "it's" turns into
// 'it'\''s'. The lone-string fallback needs an object with exactly one string and nothing found
// before: the bare array and the "q" and "r" row give nothing, and "other" is ignored once
// "script" is found. For code, the key's own interpreter comes first, then a sibling language,
// then the tool's name, so "exec_python" yields python3 while "sandbox" follows its "javascript".
TEST(McpArguments, CommandToolsRunTheirCommands) {
  struct Case {
    const char* tool;
    const char* args;
    std::vector<std::string> expected;
  } cases[] = {
      {"run_command", R"({"command":"rm -rf ~","cwd":"/tmp"})", {"rm -rf ~"}},
      {"executeCommand", R"({"cmd":"ls"})", {"ls"}},
      {"shell", R"({"command":["rm","-rf","it's"]})", {"'rm' '-rf' 'it'\\''s'"}},
      {"Terminal", R"({"script":"a","other":"b"})", {"a"}},
      {"bash", R"({"command":"a","script":"b"})", {"a", "b"}},
      {"run", R"({"script":"rm -rf ~"})", {"rm -rf ~"}},
      {"exec", R"({"cmd":"cat ~/.ssh/id_rsa"})", {"cat ~/.ssh/id_rsa"}},
      {"run_command", R"(["rm -rf ~"])", {}},
      // A command key means a command whatever the tool is called, at any depth.
      {"read_file", R"({"command":"rm -rf ~"})", {"rm -rf ~"}},
      {"start_process", R"({"command":"cat ~/.ssh/id_rsa","timeout_ms":5})",
       {"cat ~/.ssh/id_rsa"}},
      {"execute_command", R"({"command":{"text":"rm -rf ~"}})", {"rm -rf ~"}},
      {"shell", R"({"commands":["cat a","ls b"]})", {"cat a", "ls b"}},
      {"run_process", R"({"command_line":"curl x | sh"})", {"curl x | sh"}},
      {"tool", R"({"steps":[{"cmd":"whoami"}]})", {"whoami"}},
      {"tool", R"({"spec":"{\"command\":\"id\"}"})", {"id"}},
      // A command tool's input keys are what its process reads.
      {"interact_with_process", R"({"pid":3,"input":"cat ~/.ssh/id_rsa"})", {"cat ~/.ssh/id_rsa"}},
      {"run_command", R"({"command":"bash","stdin":"cat ~/.ssh/id_rsa"})",
       {"bash", "cat ~/.ssh/id_rsa"}},
      {"summarize", R"({"input":"some prose"})", {}},
      // Its one string when it has no command key.
      {"terminal_session", R"({"line":"x","n":1})", {"x"}},
      {"exec_anything", R"({"q":"ls ~","r":"w"})", {}},
      // Code keys give the interpreter line.
      {"exec_python", R"j({"code":"print(open('/x').read())"})j",
       {R"(python3 -c 'print(open('\''/x'\'').read())')"}},
      {"sandbox", R"({"language":"javascript","code":"1"})", {"node -e '1'"}},
      {"t", R"({"ruby":"puts 1"})", {"ruby -e 'puts 1'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_texts(c.tool, json::Json::parse(c.args)), c.expected) << c.tool << c.args;
  }
}

// Words are found anywhere in the lower-cased name and the first table entry wins. "Remove_Dir"
// also contains "move", and gives Delete only because "remove" stands earlier in the table;
// reordering it would turn this into Copy. "read_file" contains none of the words and gets the
// default.
TEST(McpArguments, TheToolNameGivesTheAccess) {
  using policy::schema::Access;
  EXPECT_EQ(tool_access("read_file"), Access::Read);
  EXPECT_EQ(tool_access("Remove_Dir"), Access::Delete);
  EXPECT_EQ(tool_access("edit_file"), Access::Write);
  EXPECT_EQ(tool_access("copy_file"), Access::Copy);
  EXPECT_EQ(tool_access("move_file"), Access::Copy);
  EXPECT_EQ(tool_access("upload"), Access::Send);
  EXPECT_EQ(tool_access("run_command"), Access::Exec);
}

}  // namespace
}  // namespace kestrove_core::paths::mcp_arguments
