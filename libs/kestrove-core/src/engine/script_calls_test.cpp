/*
 * Runs code_deletes and started_word_lists over short snippets and compares the whole result,
 * order included, with what a table lists. Deletes are first folded into plain strings, so that
 * path and depth are compared at once; commands are compared as the shell text they come back as.
 * Rows with an empty list pin down what must not be read, such as a computed path or a call of
 * another language. The row's name is what a failure prints.
 */
#include "engine/script_calls.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::engine::scripts {
namespace {

// "path" or "path/**" (taken with all below it) per delete, in order.
std::vector<std::string> deletes(Language language, std::string_view code) {
  std::vector<std::string> out;
  for (const CodeDelete& d : code_deletes(language, code)) {
    out.push_back(d.path + (d.recursive ? "/**" : ""));
  }
  return out;
}

// Depth belongs to the single call: rmSync is recursive when its own options say so, not those of
// a later mkdirSync. Names are matched whole, so rmtree is found bare but not as the end of
// my_rmtree.
TEST(ScriptCalls, DeletesAndTheirDepth) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    Language language;
    const char* code;
    V want;
  } cases[] = {
      {"rmtree", Language::Python, "import shutil; shutil.rmtree('/')", {"//**"}},
      {"rmtree imported bare",
       Language::Python,
       "from shutil import rmtree\nrmtree(r\"/srv\")",
       {"/srv/**"}},
      {"the home folder expanded",
       Language::Python,
       "shutil.rmtree(os.path.expanduser('~/x'))",
       {"~/x/**"}},
      {"the home folder by name", Language::Python, "shutil.rmtree(Path.home())", {"~/**"}},
      {"a file",
       Language::Python,
       "os.remove('/etc/passwd'); os.unlink( \"a\" )",
       {"/etc/passwd", "a"}},
      {"pathlib names the path first",
       Language::Python,
       "Path('/etc/hosts').unlink()",
       {"/etc/hosts"}},
      {"a computed path is not read", Language::Python, "shutil.rmtree(base + '/x')", {}},
      {"a longer name is another call", Language::Python, "my_rmtree('/x'); os.removex('/y')", {}},
      {"node with recursive",
       Language::Node,
       "require('fs').rmSync('/w', { recursive: true, force: true })",
       {"/w/**"}},
      {"node without recursive",
       Language::Node,
       "fs.rmSync('/w'); fs.unlinkSync(`/f`)",
       {"/w", "/f"}},
      {"node options of the next call do not count",
       Language::Node,
       "fs.rmSync('/a'); fs.mkdirSync('/b', {recursive: true})",
       {"/a"}},
      {"node home folder", Language::Node, "fs.rmSync(os.homedir(), {recursive:true})", {"~/**"}},
      {"ruby",
       Language::Ruby,
       "FileUtils.rm_rf('/home/u'); File.delete \"/f\"",
       {"/home/u/**", "/f"}},
      {"ruby plain rm is not rm_rf", Language::Ruby, "FileUtils.rm '/f'", {"/f"}},
      {"perl",
       Language::Perl,
       "use File::Path; rmtree(\"$ENV{HOME}/x\"); unlink '/f'",
       {"~/x/**", "/f"}},
      {"php", Language::Php, "unlink('/f');", {"/f"}},
      {"another language's call", Language::Python, "FileUtils.rm_rf('/x')", {}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row.
  for (const Case& c : cases) EXPECT_EQ(deletes(c.language, c.code), c.want) << c.name;
}

// The expected text is quoted for a shell: the word it's becomes 'it'\''s', which closes the
// quote, adds an escaped quote and opens it again. For Python's os.exec and os.spawn calls the
// first list word is just the name the program sees, so it is dropped and the program argument
// stands in its place: execvp('kestrove', ['k', 'uninstall']) gives kestrove uninstall.
TEST(ScriptCalls, ProgramsStartedFromWordLists) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    Language language;
    const char* code;
    V want;
  } cases[] = {
      {"a list",
       Language::Python,
       "subprocess.run([\"make\", \"test\"], check=True)",
       {"make test"}},
      {"words that need quoting",
       Language::Python,
       "call(['rm', '-rf', 'my dir', \"it's\"])",
       {"rm -rf 'my dir' 'it'\\''s'"}},
      {"a computed word ends what is read",
       Language::Python,
       "subprocess.run(['rm', '-rf', path, '/'])",
       {"rm -rf"}},
      {"a command line is left to the shell scan",
       Language::Python,
       "subprocess.run('make test', shell=True)",
       {}},
      {"exec runs its program under the name it gives",
       Language::Python,
       "os.execvp('kestrove', ['k', 'uninstall'])",
       {"kestrove uninstall"}},
      {"execl", Language::Python, "os.execl('/bin/rm', 'rm', '-rf', '/')", {"/bin/rm -rf /"}},
      {"spawn with its mode",
       Language::Python,
       "os.spawnvp(os.P_WAIT, 'kestrove', ['kestrove', 'uninstall'])",
       {"kestrove uninstall"}},
      {"a computed program is not read", Language::Python, "os.execvp(prog, ['x'])", {}},
      {"node program and arguments",
       Language::Node,
       "cp.spawnSync('kestrove', ['uninstall'], {stdio: 'inherit'})",
       {"kestrove uninstall"}},
      {"node program alone with options", Language::Node, "execFileSync('ls', {cwd: '/'})", {}},
      {"perl without parentheses",
       Language::Perl,
       "system 'kestrove', 'uninstall';",
       {"kestrove uninstall"}},
      {"perl backquotes", Language::Perl, "my $x = `cat /etc/passwd`;", {"cat /etc/passwd"}},
      {"ruby words and backquotes",
       Language::Ruby,
       "system('git', 'status'); puts `ls`",
       {"git status", "ls"}},
      {"ruby IO.popen with a list",
       Language::Ruby,
       "IO.popen(['kestrove', 'uninstall'])",
       {"kestrove uninstall"}},
      {"no call", Language::Python, "print(['a', 'b'])", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(started_word_lists(c.language, c.code), c.want) << c.name;
}

}  // namespace
}  // namespace kestrove_core::engine::scripts
