#include "engine/script_calls.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "kestrove_core/shell/quote.hpp"

namespace kestrove_core::engine::scripts {

// A namespace of its own: the scan's other files share this one when built together.
namespace calls {

enum class Depth : unsigned char { Plain, Recursive, ByOption };

struct DeleteCall {
  Language language;
  std::string_view name;
  Depth depth;
};

// clang-format off
constexpr DeleteCall kDeleteCalls[] = {
    {Language::Python, "rmtree", Depth::Recursive},
    {Language::Python, "send2trash", Depth::Recursive},
    {Language::Python, "os.remove", Depth::Plain},
    {Language::Python, "os.unlink", Depth::Plain},
    {Language::Python, "os.rmdir", Depth::Plain},
    {Language::Python, "os.removedirs", Depth::Plain},
    // fs and fs/promises: a folder goes whole only with { recursive: true }.
    {Language::Node, "rmSync", Depth::ByOption},
    {Language::Node, "rm", Depth::ByOption},
    {Language::Node, "rmdirSync", Depth::ByOption},
    {Language::Node, "rmdir", Depth::ByOption},
    {Language::Node, "unlinkSync", Depth::Plain},
    {Language::Node, "unlink", Depth::Plain},
    {Language::Node, "rimraf", Depth::Recursive},
    {Language::Node, "rimrafSync", Depth::Recursive},
    {Language::Node, "removeSync", Depth::Recursive},
    {Language::Node, "remove", Depth::Recursive},
    {Language::Ruby, "rm_rf", Depth::Recursive},
    {Language::Ruby, "rm_r", Depth::Recursive},
    {Language::Ruby, "rmtree", Depth::Recursive},
    {Language::Ruby, "remove_dir", Depth::Recursive},
    {Language::Ruby, "remove_entry", Depth::Recursive},
    {Language::Ruby, "remove_entry_secure", Depth::Recursive},
    {Language::Ruby, "FileUtils.rm", Depth::Plain},
    {Language::Ruby, "FileUtils.rm_f", Depth::Plain},
    {Language::Ruby, "FileUtils.remove", Depth::Plain},
    {Language::Ruby, "FileUtils.remove_file", Depth::Plain},
    {Language::Ruby, "FileUtils.rmdir", Depth::Plain},
    {Language::Ruby, "File.delete", Depth::Plain},
    {Language::Ruby, "File.unlink", Depth::Plain},
    {Language::Ruby, "Dir.rmdir", Depth::Plain},
    {Language::Ruby, "Dir.delete", Depth::Plain},
    {Language::Ruby, "Dir.unlink", Depth::Plain},
    {Language::Perl, "rmtree", Depth::Recursive},
    {Language::Perl, "remove_tree", Depth::Recursive},
    {Language::Perl, "unlink", Depth::Plain},
    {Language::Perl, "rmdir", Depth::Plain},
    {Language::Php, "unlink", Depth::Plain},
    {Language::Php, "rmdir", Depth::Plain},
};
// clang-format on

// How a call takes its words.
enum class Form : unsigned char {
  Words,     // the command's words, as strings one by one and/or a list: run(["a", "b"]),
             // system("a", "b"), spawn("a", ["b"])
  Exec,      // a program, then its words with the name it sees first: execvp(P, [P, "b"]),
             // execl(P, P, "b")
  ModeExec,  // a mode, then as Exec: spawnv(os.P_WAIT, P, [P, "b"])
};

struct StartCall {
  Language language;
  std::string_view name;
  Form form;
};

// clang-format off
constexpr StartCall kStartCalls[] = {
    {Language::Python, "run", Form::Words},
    {Language::Python, "call", Form::Words},
    {Language::Python, "Popen", Form::Words},
    {Language::Python, "check_call", Form::Words},
    {Language::Python, "check_output", Form::Words},
    {Language::Python, "getoutput", Form::Words},
    {Language::Python, "create_subprocess_exec", Form::Words},
    {Language::Python, "pty.spawn", Form::Words},
    {Language::Python, "os.execv", Form::Exec},
    {Language::Python, "os.execve", Form::Exec},
    {Language::Python, "os.execvp", Form::Exec},
    {Language::Python, "os.execvpe", Form::Exec},
    {Language::Python, "os.execl", Form::Exec},
    {Language::Python, "os.execle", Form::Exec},
    {Language::Python, "os.execlp", Form::Exec},
    {Language::Python, "os.execlpe", Form::Exec},
    {Language::Python, "os.posix_spawn", Form::Exec},
    {Language::Python, "os.posix_spawnp", Form::Exec},
    {Language::Python, "os.spawnv", Form::ModeExec},
    {Language::Python, "os.spawnve", Form::ModeExec},
    {Language::Python, "os.spawnvp", Form::ModeExec},
    {Language::Python, "os.spawnvpe", Form::ModeExec},
    {Language::Python, "os.spawnl", Form::ModeExec},
    {Language::Python, "os.spawnle", Form::ModeExec},
    {Language::Python, "os.spawnlp", Form::ModeExec},
    {Language::Python, "os.spawnlpe", Form::ModeExec},
    {Language::Node, "spawnSync", Form::Words},
    {Language::Node, "spawn", Form::Words},
    {Language::Node, "execFileSync", Form::Words},
    {Language::Node, "execFile", Form::Words},
    {Language::Node, "execa", Form::Words},
    {Language::Node, "execaSync", Form::Words},
    {Language::Ruby, "system", Form::Words},
    {Language::Ruby, "exec", Form::Words},
    {Language::Ruby, "spawn", Form::Words},
    {Language::Ruby, "popen", Form::Words},
    {Language::Ruby, "capture2", Form::Words},
    {Language::Ruby, "capture2e", Form::Words},
    {Language::Ruby, "capture3", Form::Words},
    {Language::Ruby, "popen2", Form::Words},
    {Language::Ruby, "popen2e", Form::Words},
    {Language::Ruby, "popen3", Form::Words},
    {Language::Perl, "system", Form::Words},
    {Language::Perl, "exec", Form::Words},
    {Language::Php, "proc_open", Form::Words},
    {Language::Php, "pcntl_exec", Form::Words},
};
// clang-format on

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && blank(s[i])) ++i;
  return i;
}

// Each place `name` stands in `code` as a whole name (not the end of a longer one), with the
// place just after it.
template <typename F>
void each_use(std::string_view code, std::string_view name, F&& on_use) {
  for (std::size_t at = code.find(name); at != std::string_view::npos;
       at = code.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (at > 0 && identifier_char(code[at - 1])) continue;
    if (end < code.size() && identifier_char(code[end])) continue;
    on_use(end);
  }
}

// The home folder as code names it without a path: os.homedir(), Path.home(), Dir.home,
// $ENV{HOME}, os.environ["HOME"] and their kin.
constexpr std::array<std::string_view, 14> kHomeForms = {
    "os.homedir()",      "Path.home()",        "pathlib.Path.home()",  "Dir.home",
    "$ENV{HOME}",        "$ENV{'HOME'}",       "$ENV{\"HOME\"}",       "ENV['HOME']",
    "ENV[\"HOME\"]",     "os.environ['HOME']", "os.environ[\"HOME\"]", "process.env.HOME",
    "os.getenv('HOME')", "os.getenv(\"HOME\")"};

// Calls that hand their text argument on as the path it names.
constexpr std::array<std::string_view, 9> kPathWrappers = {
    "os.path.expanduser(", "os.path.abspath(", "os.path.realpath(", "pathlib.Path(", "Path(",
    "File.expand_path(",   "path.resolve(",    "Pathname.new(",     "path.join("};

// A string literal at `i` (after an optional Python prefix), its text and the place after it.
std::optional<std::pair<std::string, std::size_t>> literal_at(std::string_view s, std::size_t i) {
  if (i < s.size() && std::string_view("rRbBuUf").find(s[i]) != std::string_view::npos &&
      i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\'')) {
    ++i;
  }
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'' && s[i] != '`')) return std::nullopt;
  const char q = s[i];
  std::string text;
  std::size_t j = i + 1;
  for (; j < s.size() && s[j] != q; ++j) {
    if (s[j] == '\\' && j + 1 < s.size()) ++j;
    text.push_back(s[j]);
  }
  if (j >= s.size() || text.size() > 4096) return std::nullopt;
  for (std::string_view home : {"$ENV{HOME}", "${HOME}", "$HOME"}) {
    if (text.starts_with(home)) text = "~" + text.substr(home.size());
  }
  return std::make_pair(std::move(text), j + 1);
}

// The path a call's first argument names when it is written out: a literal, the home folder,
// or a literal handed through a call that keeps it a path.
std::optional<std::string> path_argument(std::string_view s, std::size_t i) {
  i = skip_blanks(s, i);
  for (std::string_view home : kHomeForms) {
    if (s.substr(i).starts_with(home)) {
      const std::size_t after = skip_blanks(s, i + home.size());
      if (after < s.size() && (s[after] == ')' || s[after] == ',' || s[after] == ';')) return "~";
    }
  }
  for (std::string_view wrapper : kPathWrappers) {
    if (s.substr(i).starts_with(wrapper)) {
      i = skip_blanks(s, i + wrapper.size());
      break;
    }
  }
  auto lit = literal_at(s, i);
  if (!lit) return std::nullopt;
  return lit->first;
}

// The text of the call's arguments from `open` (just after its "(") to the matching ")",
// quotes skipped; at most 1024 bytes.
std::string_view call_text(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t j = open; j < s.size() && j < open + 1024; ++j) {
    const char c = s[j];
    if (c == '"' || c == '\'' || c == '`') {
      auto lit = literal_at(s, j);
      if (!lit) return s.substr(open, j - open);
      j = lit->second - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth-- == 0) return s.substr(open, j - open);
    }
  }
  return s.substr(open, std::min<std::size_t>(1024, s.size() - open));
}

bool recursive_option(std::string_view args) {
  std::string compact;
  for (char c : args) {
    if (!blank(c) && c != '"' && c != '\'') compact.push_back(c);
  }
  return compact.find("recursive:true") != std::string::npos;
}

// One argument of a call: a literal, a list of literals (complete when every element is one),
// or anything else.
struct Other {};
struct List {
  std::vector<std::string> words;
  bool complete = true;
};
using Item = std::variant<std::string, List, Other>;

// The first "," of `args` outside quotes and brackets.
std::size_t top_level_comma(std::string_view args) {
  int depth = 0;
  for (std::size_t j = 0; j < args.size(); ++j) {
    const char c = args[j];
    if (c == '"' || c == '\'' || c == '`') {
      auto lit = literal_at(args, j);
      if (!lit) return std::string_view::npos;
      j = lit->second - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      return j;
    }
  }
  return std::string_view::npos;
}

// The arguments of a call from `i` (after its "(", or after its name where the language lets
// the parentheses out), up to the end of the call or of the statement.
std::vector<Item> call_items(std::string_view s, std::size_t i) {
  std::vector<Item> items;
  while (items.size() < 64) {
    i = skip_blanks(s, i);
    if (i >= s.size()) break;
    if (auto lit = literal_at(s, i)) {
      items.emplace_back(std::move(lit->first));
      i = lit->second;
    } else if (s[i] == '[') {
      List list;
      i = skip_blanks(s, i + 1);
      while (i < s.size() && s[i] != ']') {
        auto word = literal_at(s, i);
        if (!word) {
          list.complete = false;
          break;
        }
        list.words.push_back(std::move(word->first));
        i = skip_blanks(s, word->second);
        if (i < s.size() && s[i] == ',') i = skip_blanks(s, i + 1);
      }
      items.emplace_back(std::move(list));
      // The rest of a list that is not all literals is not read.
      if (!std::get<List>(items.back()).complete) break;
      ++i;
    } else {
      // Something computed (a mode, an option, a variable): passed over to the next argument.
      items.emplace_back(Other{});
      const std::string_view rest = call_text(s, i);
      const std::size_t comma = top_level_comma(rest);
      if (comma == std::string_view::npos) break;
      i += comma;
    }
    i = skip_blanks(s, i);
    if (i >= s.size() || s[i] != ',') break;
    ++i;
  }
  return items;
}

// The words a call starts, read as its form says; nothing when its program is not written out.
std::vector<std::string> call_words(Form form, std::vector<Item> items) {
  std::vector<std::string> words;
  std::size_t at = 0;
  std::optional<std::string> program;
  if (form == Form::ModeExec && !items.empty() && std::holds_alternative<Other>(items[0])) {
    ++at;  // the mode, a name of the os module
  }
  if (form != Form::Words) {
    if (at >= items.size() || !std::holds_alternative<std::string>(items[at])) return {};
    program = std::get<std::string>(items[at++]);
  }
  for (; at < items.size(); ++at) {
    if (auto* word = std::get_if<std::string>(&items[at])) {
      words.push_back(std::move(*word));
    } else if (auto* list = std::get_if<List>(&items[at])) {
      for (std::string& w : list->words) words.push_back(std::move(w));
      if (!list->complete) break;
    } else {
      break;
    }
  }
  if (program) {
    // The first word is only the name the program is shown; the file run is the program.
    if (words.empty()) words.push_back(*program);
    words.front() = *program;
  }
  return words;
}

}  // namespace calls

std::vector<CodeDelete> code_deletes(Language language, std::string_view code) {
  using namespace calls;
  std::vector<CodeDelete> out;
  for (const DeleteCall& call : kDeleteCalls) {
    if (call.language != language) continue;
    each_use(code, call.name, [&](std::size_t end) {
      std::size_t i = skip_blanks(code, end);
      const bool paren = i < code.size() && code[i] == '(';
      if (!paren && language != Language::Perl && language != Language::Ruby) return;
      if (paren) ++i;
      auto path = path_argument(code, i);
      if (!path || path->empty()) return;
      const bool recursive =
          call.depth == Depth::Recursive ||
          (call.depth == Depth::ByOption && paren && recursive_option(call_text(code, i)));
      out.push_back(CodeDelete{std::move(*path), recursive});
    });
  }
  if (language == Language::Python) {
    // pathlib names the path first: Path("x").unlink(), Path("x").rmdir().
    for (std::string_view method : {").unlink(", ").rmdir("}) {
      for (std::size_t at = code.find(method); at != std::string_view::npos;
           at = code.find(method, at + 1)) {
        const std::size_t open = code.rfind("Path(", at);
        if (open == std::string_view::npos || at - open > 4096) continue;
        auto path = path_argument(code, open + 5);
        if (path && !path->empty()) out.push_back(CodeDelete{std::move(*path), false});
      }
    }
  }
  return out;
}

std::vector<std::string> started_word_lists(Language language, std::string_view code) {
  using namespace calls;
  std::vector<std::string> out;
  const auto add = [&](const std::vector<std::string>& words) {
    if (words.empty() || words.front().empty()) return;
    std::string command;
    for (const std::string& w : words) {
      if (!command.empty()) command.push_back(' ');
      command += shell::quote_word(w, "%+,-./:=@_");
    }
    out.push_back(std::move(command));
  };
  for (const StartCall& call : kStartCalls) {
    if (call.language != language) continue;
    each_use(code, call.name, [&](std::size_t end) {
      std::size_t i = skip_blanks(code, end);
      const bool paren = i < code.size() && code[i] == '(';
      if (!paren && language != Language::Perl && language != Language::Ruby) return;
      if (paren) ++i;
      std::vector<Item> items = call_items(code, i);
      // A single text is a command line the call hands to a shell: the scan of shell
      // calls judges it as one.
      const auto texts = std::count_if(items.begin(), items.end(), [](const Item& item) {
        return std::holds_alternative<std::string>(item);
      });
      const bool listed = std::any_of(items.begin(), items.end(), [](const Item& item) {
        return std::holds_alternative<List>(item);
      });
      if (call.form == Form::Words && texts <= 1 && !listed) return;
      add(call_words(call.form, std::move(items)));
    });
  }
  if (language == Language::Ruby || language == Language::Perl) {
    // `command` runs the command line between the backquotes.
    for (std::size_t at = code.find('`'); at != std::string_view::npos;) {
      const std::size_t close = code.find('`', at + 1);
      if (close == std::string_view::npos) break;
      const std::string_view body = code.substr(at + 1, close - at - 1);
      if (!body.empty() && body.size() <= 4096) out.emplace_back(body);
      at = code.find('`', close + 1);
    }
  }
  return out;
}

}  // namespace kestrove_core::engine::scripts
