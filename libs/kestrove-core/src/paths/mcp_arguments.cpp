#include "kestrove_core/paths/mcp_arguments.hpp"

#include <algorithm>
#include <array>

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
// Argument keys that hold a command-running tool's command.
constexpr std::array<std::string_view, 3> kCommandKeys = {"command", "cmd", "script"};
// Words in a tool's name (lower-cased, "_" and "-" removed) that make it a command-running tool.
// A tool named with one of these that takes a command key runs it ("run" and "exec" too: a
// tool called `run` or `exec` with a `script` runs that script).
constexpr std::array<std::string_view, 6> kCommandToolWords = {"command", "shell", "bash",
                                                               "terminal", "run", "exec"};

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

// A string that names a file wherever it stands.
bool looks_like_path(std::string_view text) {
  if (text.size() > kMaxPathText || text.find('\n') != std::string_view::npos) return false;
  if (is_file_uri(text) || text.starts_with('/')) return true;
  return text == "~" || text.starts_with("~/");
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

  void push(std::string_view text, Access a) {
    std::string path = file_uri_path(text);
    if (path.empty()) return;
    const bool folder = path.ends_with('/') || (is_folder && is_folder(path));
    std::string contents = path.ends_with('/') ? path + "*" : path + "/*";
    out.push_back(ExtractedPath{std::move(path), std::nullopt, a});
    if (folder) out.push_back(ExtractedPath{std::move(contents), std::nullopt, a});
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

std::vector<std::string> command_texts(std::string_view tool, const json::Json& args) {
  const std::string name = folded(tool);
  const bool runs =
      std::any_of(kCommandToolWords.begin(), kCommandToolWords.end(),
                  [&](std::string_view w) { return name.find(w) != std::string::npos; });
  std::vector<std::string> out;
  if (!runs || !args.is_object()) return out;
  for (const auto& [key, value] : args.items()) {
    if (!one_of(folded(key), kCommandKeys)) continue;
    if (value.is_string()) {
      out.push_back(value.get<std::string>());
    } else if (value.is_array()) {
      std::string command;
      for (const json::Json& word : value) {
        if (!word.is_string()) continue;
        if (!command.empty()) command.push_back(' ');
        command += shell_quoted(word.get_ref<const std::string&>());
      }
      if (!command.empty()) out.push_back(std::move(command));
    }
  }
  return out;
}

}  // namespace kestrove_core::paths::mcp_arguments
