#include "kestrove_core/paths/mcp_arguments.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace kestrove_core::paths::mcp_arguments {

namespace {

using extract::ExtractedPath;

// Argument keys whose strings name files, written lower-case without "_" or "-" (so `filePath`,
// `file_path` and `file-path` are one key).
constexpr std::array<std::string_view, 17> kFileKeys = {
    "path",     "paths",  "file",    "files",     "filepath",    "filepaths",
    "filename", "source", "sources", "src",       "destination", "dest",
    "target",   "uri",    "url",     "directory", "dir"};
// Of those, the keys that name where a copying or moving tool writes.
constexpr std::array<std::string_view, 3> kDestinationKeys = {"destination", "dest", "target"};
// Argument keys that hold a shell command, whatever the tool is called; a list under the
// singular keys is one command's words, under the plural ones a list of commands.
constexpr std::array<std::string_view, 11> kCommandKeys = {
    "command", "cmd", "commandline", "script", "shell", "bash", "sh", "zsh",
    "commands", "cmds", "scripts"};
constexpr std::array<std::string_view, 3> kCommandListKeys = {"commands", "cmds", "scripts"};
// Keys whose text a command-running tool feeds to the process it runs (a shell's input).
constexpr std::array<std::string_view, 6> kInputKeys = {"input", "stdin", "text",
                                                        "keys",  "line",  "data"};
// Words in a tool's name (lower-cased, "_" and "-" removed) that make it a command-running tool:
// its input keys, and its one string when it has no command key, are shell text.
constexpr std::array<std::string_view, 9> kCommandToolWords = {
    "command", "shell", "bash", "terminal", "run", "exec", "process", "interact", "repl"};

struct CodeKey {
  std::string_view key;
  std::string_view interpreter;  // empty: told by a sibling "language" key or the tool's name
};
// Keys that hold program code, and the interpreter that runs it.
constexpr std::array<CodeKey, 11> kCodeKeys = {{{"code", ""},
                                                {"program", ""},
                                                {"snippet", ""},
                                                {"sourcecode", ""},
                                                {"python", "python3"},
                                                {"py", "python3"},
                                                {"javascript", "node"},
                                                {"js", "node"},
                                                {"node", "node"},
                                                {"ruby", "ruby"},
                                                {"perl", "perl"}}};
struct Language {
  std::string_view word;
  std::string_view interpreter;
  std::string_view flag;
};
constexpr std::array<Language, 9> kLanguages = {{{"python", "python3", "-c"},
                                                 {"py", "python3", "-c"},
                                                 {"javascript", "node", "-e"},
                                                 {"js", "node", "-e"},
                                                 {"node", "node", "-e"},
                                                 {"typescript", "node", "-e"},
                                                 {"ruby", "ruby", "-e"},
                                                 {"perl", "perl", "-e"},
                                                 {"bash", "bash", "-c"}}};
// Nesting of JSON documents inside strings that is still looked into.
constexpr int kMaxInnerDocuments = 2;

struct AccessWord {
  std::string_view word;
  Access access;
};
// The first word found in a tool's lower-cased name gives its access.
constexpr std::array<AccessWord, 12> kAccessWords = {{{"delete", Access::Delete},
                                                      {"remove", Access::Delete},
                                                      {"write", Access::Write},
                                                      {"edit", Access::Write},
                                                      {"create", Access::Write},
                                                      {"copy", Access::Copy},
                                                      {"move", Access::Copy},
                                                      {"rename", Access::Copy},
                                                      {"upload", Access::Send},
                                                      {"send", Access::Send},
                                                      {"exec", Access::Exec},
                                                      {"run", Access::Exec}}};

// Longest text a path may have; a longer string that is under no file key is no path.
constexpr std::size_t kMaxPathText = 4096;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lower-cased with "_" and "-" removed.
std::string folded(std::string_view s) {
  std::string out = lower(s);
  std::erase_if(out, [](char c) { return c == '_' || c == '-'; });
  return out;
}

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// "file:" followed by "/": "file:///path", "file://host/path" and "file:/path".
bool is_file_uri(std::string_view text) {
  return text.size() >= 6 && lower(text.substr(0, 5)) == "file:" && text[5] == '/';
}

// A string that names a file wherever it stands: absolute, from the home folder, a file://
// address, or relative and climbing out of the folder it starts from.
bool looks_like_path(std::string_view text) {
  if (text.size() > kMaxPathText || text.find('\n') != std::string_view::npos) return false;
  if (is_file_uri(text) || text.starts_with('/')) return true;
  if (text == "~" || text.starts_with("~/")) return true;
  return text == ".." || text.starts_with("../") || text.find("/../") != std::string_view::npos ||
         text.ends_with("/..");
}

// The JSON document a string holds ("{…}" or "[…]"), if it is one.
std::optional<json::Json> inner_document(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) {
    return std::nullopt;
  }
  auto doc = json::parse_strict(text, 64);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Walk {
  Access access;
  bool moves;   // a moving tool deletes its sources
  bool copies;  // a copying or moving tool writes its destination
  const extract::FolderTest& is_folder;
  std::vector<ExtractedPath>& out;
  int documents = 0;  // JSON documents inside strings entered so far on this path

  // A path counts with the tool's access, and also as read and as written wherever a rule names
  // the file: a tool whose verb the table does not know cannot reach a protected file.
  void push_one(const std::string& path, Access a, bool guessed, bool folder) {
    out.push_back(ExtractedPath{path, std::nullopt, a});
    out.back().guessed = guessed;
    // A folder stands for everything below it.
    out.back().below = folder;
    if (folder) {
      out.push_back(ExtractedPath{path.ends_with('/') ? path + "*" : path + "/*", std::nullopt, a});
      out.back().guessed = guessed;
    }
  }

  void push(std::string_view text, Access a) {
    std::string path = file_uri_path(text);
    if (path.empty()) return;
    const bool folder = path.ends_with('/') || (is_folder && is_folder(path));
    push_one(path, a, false, folder);
    for (Access also : {Access::Read, Access::Write}) {
      if (also != a) push_one(path, also, true, folder);
    }
  }

  void file(std::string_view text, bool destination) {
    if (copies && destination) {
      push(text, Access::Write);
      return;
    }
    push(text, access);
    if (moves) push(text, Access::Delete);
  }

  // `key`: the folded key the value stands under, empty when none names a file.
  void value(const json::Json& v, std::string_view key) {
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      if (documents < kMaxInnerDocuments) {
        if (auto doc = inner_document(text)) {
          ++documents;
          value(*doc, key);
          --documents;
          return;
        }
      }
      if (!key.empty() || looks_like_path(text)) file(text, one_of(key, kDestinationKeys));
    } else if (v.is_array()) {
      for (const json::Json& element : v) value(element, key);
    } else if (v.is_object()) {
      for (const auto& [name, member] : v.items()) {
        const std::string k = folded(name);
        value(member, one_of(k, kFileKeys) ? std::string_view(k) : std::string_view());
      }
    }
  }
};

std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

Access tool_access(std::string_view tool) {
  const std::string name = lower(tool);
  for (const AccessWord& w : kAccessWords) {
    if (name.find(w.word) != std::string::npos) return w.access;
  }
  return Access::Read;
}

std::string file_uri_path(std::string_view text) {
  if (!is_file_uri(text)) return std::string(text);
  std::string_view rest = text.substr(5);
  if (rest.starts_with("//")) {
    // "file://host/path": the path starts at the first "/" after the host.
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
        hex_value(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

std::vector<ExtractedPath> file_arguments(std::string_view tool, const json::Json& args,
                                          const extract::FolderTest& is_folder) {
  std::vector<ExtractedPath> out;
  const std::string name = lower(tool);
  const bool moves =
      name.find("move") != std::string::npos || name.find("rename") != std::string::npos;
  const Access access = tool_access(tool);
  Walk walk{access, moves && access == Access::Copy, access == Access::Copy, is_folder, out};
  walk.value(args, {});
  return out;
}

namespace {

bool has_word(const std::string& name, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return name.find(w) != std::string::npos; });
}

std::string quoted_words(const json::Json& list) {
  std::string command;
  for (const json::Json& word : list) {
    if (!word.is_string()) continue;
    if (!command.empty()) command.push_back(' ');
    command += shell_quoted(word.get_ref<const std::string&>());
  }
  return command;
}

struct CommandWalk {
  std::string tool;        // folded
  bool command_tool;       // named like a command-running tool
  std::vector<std::string>& out;
  int documents = 0;

  // The interpreter line that runs `code`: told by the key, a sibling language key or the tool.
  std::string interpreted(const std::string& code, std::string_view interpreter,
                          const json::Json& siblings) const {
    std::string language;
    if (siblings.is_object()) {
      for (const auto& [name, member] : siblings.items()) {
        const std::string k = folded(name);
        if ((k == "language" || k == "lang" || k == "runtime") && member.is_string()) {
          language = lower(member.get_ref<const std::string&>());
        }
      }
    }
    std::string_view program = "python3";
    std::string_view flag = "-c";
    for (const Language& l : kLanguages) {
      const bool named = !interpreter.empty() ? l.interpreter == interpreter
                                              : (!language.empty() ? language.starts_with(l.word)
                                                                   : tool.find(l.word) !=
                                                                         std::string::npos);
      if (named) {
        program = l.interpreter;
        flag = l.flag;
        break;
      }
    }
    return std::string(program) + " " + std::string(flag) + " " + shell_quoted(code);
  }

  // Every string below a command key is shell text; a list under a singular key is one
  // command's words.
  void commands(const json::Json& v, bool list_of_commands) {
    if (v.is_string()) {
      text(v.get_ref<const std::string&>(), [&](const json::Json& doc) { commands(doc, true); });
    } else if (v.is_array()) {
      const bool words = !list_of_commands && std::all_of(v.begin(), v.end(), [](const auto& e) {
        return e.is_string();
      });
      if (words) {
        if (std::string c = quoted_words(v); !c.empty()) out.push_back(std::move(c));
        return;
      }
      for (const json::Json& element : v) commands(element, true);
    } else if (v.is_object()) {
      for (const auto& [name, member] : v.items()) commands(member, false);
    }
  }

  // A string: the document it holds, if any, goes to `inner`; otherwise it is shell text.
  template <typename Inner>
  void text(const std::string& s, Inner inner) {
    if (documents < kMaxInnerDocuments) {
      if (auto doc = inner_document(s)) {
        ++documents;
        inner(*doc);
        --documents;
        return;
      }
    }
    if (!s.empty()) out.push_back(s);
  }

  void object(const json::Json& v) {
    for (const auto& [name, member] : v.items()) {
      const std::string k = folded(name);
      if (one_of(k, kCommandKeys)) {
        commands(member, one_of(k, kCommandListKeys));
        continue;
      }
      const auto code = std::find_if(kCodeKeys.begin(), kCodeKeys.end(),
                                     [&](const CodeKey& c) { return c.key == k; });
      if (code != kCodeKeys.end() && member.is_string()) {
        out.push_back(interpreted(member.get<std::string>(), code->interpreter, v));
        continue;
      }
      if (command_tool && one_of(k, kInputKeys) && member.is_string()) {
        text(member.get_ref<const std::string&>(), [&](const json::Json& doc) { any(doc); });
        continue;
      }
      any(member);
    }
  }

  void any(const json::Json& v) {
    if (v.is_object()) {
      object(v);
    } else if (v.is_array()) {
      for (const json::Json& element : v) any(element);
    } else if (v.is_string() && documents < kMaxInnerDocuments) {
      if (auto doc = inner_document(v.get_ref<const std::string&>())) {
        ++documents;
        any(*doc);
        --documents;
      }
    }
  }
};

}  // namespace

std::vector<std::string> command_texts(std::string_view tool, const json::Json& args) {
  std::vector<std::string> out;
  const std::string name = folded(tool);
  CommandWalk walk{name, has_word(name, kCommandToolWords), out};
  walk.any(args);
  // A command-running tool with no command key runs its one string, if it has only one.
  if (out.empty() && walk.command_tool && args.is_object()) {
    const json::Json* only = nullptr;
    int strings = 0;
    for (const auto& [key, value] : args.items()) {
      if (value.is_string()) {
        only = &value;
        ++strings;
      }
    }
    if (strings == 1) out.push_back(only->get<std::string>());
  }
  return out;
}

}  // namespace kestrove_core::paths::mcp_arguments
