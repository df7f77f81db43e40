#include "hooks/own_program.hpp"

#include <fcntl.h>
#include <toml++/toml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hooks/shim.hpp"
#include "kestrove_core/engine/guard.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/shell/tree.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/process_table.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove::hook {

namespace {

namespace own_ns = kestrove_core::engine::own_program;

struct FileFacts {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
};

std::optional<FileFacts> facts_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileFacts{path, st.st_dev, st.st_ino, st.st_size};
}

// Whether two regular files of the same size hold the same bytes. Asked only for a file as
// large as one of the programs, which a copy is and little else is.
bool same_content(const std::string& a, const std::string& b) {
  kestrove_platform::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  kestrove_platform::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fa.valid() || !fb.valid()) return false;
  std::array<char, 1 << 16> x{}, y{};
  for (;;) {
    const ssize_t n = ::read(fa.get(), x.data(), x.size());
    if (n < 0) return false;
    ssize_t got = 0;
    while (got < n) {
      const ssize_t m = ::read(fb.get(), y.data() + got, static_cast<std::size_t>(n - got));
      if (m <= 0) return false;
      got += m;
    }
    if (n == 0) return ::read(fb.get(), y.data(), 1) == 0;
    if (std::string_view(x.data(), n) != std::string_view(y.data(), n)) return false;
  }
}

// The first word of a hook command line, as the shell reads a plain or single-quoted word.
std::string first_word(std::string_view command) {
  if (command.starts_with('\'')) {
    const std::size_t end = command.find('\'', 1);
    return std::string(command.substr(1, end == std::string_view::npos ? end : end - 1));
  }
  return std::string(command.substr(0, command.find(' ')));
}

// Appends every string value of a TOML document, each followed by a line feed, in document
// order, as `collect_strings` does for JSON.
void collect_toml_strings(const ::toml::node& node, std::string& out) {
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) collect_toml_strings(value, out);
  } else if (const auto* array = node.as_array()) {
    for (const auto& value : *array) collect_toml_strings(value, out);
  } else if (const auto* text = node.as_string()) {
    out += text->get();
    out += '\n';
  }
}

// The strings of a settings file: JSON, or TOML for Codex's configuration.
std::optional<std::string> settings_strings(std::string_view file, const std::string& text) {
  std::string strings;
  if (file.ends_with(".toml")) {
    try {
      collect_toml_strings(::toml::parse(text), strings);
    } catch (const ::toml::parse_error&) {
      return std::nullopt;
    }
    return strings;
  }
  auto json = kestrove_core::json::parse_strict(text);
  if (!json) return std::nullopt;
  kestrove_core::engine::guard::collect_strings(*json, strings);
  return strings;
}

// The programs that the agents' settings in `home` run as Kestrove: the hook entries' command
// lines, and the `command` of the MCP servers Kestrove wraps.
std::vector<std::string> programs_in_settings(const std::string& home) {
  static constexpr std::array<std::string_view, 7> kFiles = {
      "/.claude/settings.json",
      "/.codex/hooks.json",
      "/.codex/config.toml",
      "/.cursor/hooks.json",
      "/.cursor/mcp.json",
      "/.claude.json",
      "/Library/Application Support/Claude/claude_desktop_config.json"};
  std::vector<std::string> out;
  for (std::string_view file : kFiles) {
    auto text = kestrove_core::paths::read_regular_file(home + std::string(file),
                                                        kestrove_core::paths::kSettingsMaxBytes);
    if (!text || text->find("kestrove") == std::string::npos) continue;
    auto strings = settings_strings(file, *text);
    if (!strings) continue;
    for (std::size_t start = 0; start < strings->size();) {
      std::size_t end = strings->find('\n', start);
      if (end == std::string::npos) end = strings->size();
      const std::string_view line(strings->data() + start, end - start);
      start = end + 1;
      const std::string word = first_word(line);
      // A hook's command line, or a server's `command` that is the program alone.
      if (line.find(" hook ") == std::string_view::npos && word != line) continue;
      if (kestrove_core::shell::normalise_program(word) != "kestrove") continue;
      if (auto real = kestrove_core::paths::real_path(word)) out.push_back(*real);
    }
  }
  return out;
}

// What the questions share: the program files, looked at once per judgement.
struct Known {
  std::string home;
  std::optional<std::vector<FileFacts>> programs;

  const std::vector<FileFacts>& files() {
    if (programs) return *programs;
    programs.emplace();
    std::vector<std::string> paths;
    if (auto exe = kestrove_platform::current_exe()) {
      if (auto real = kestrove_core::paths::real_path(*exe)) paths.push_back(*real);
    }
    for (std::string& p : programs_in_settings(home)) paths.push_back(std::move(p));
    for (const std::string& p : paths) {
      auto f = facts_of(p);
      if (!f) continue;
      const bool known = std::any_of(programs->begin(), programs->end(), [&](const FileFacts& k) {
        return k.device == f->device && k.inode == f->inode;
      });
      if (!known) programs->push_back(*f);
    }
    return *programs;
  }

  bool is_program(const std::string& path) {
    auto f = facts_of(path);
    if (!f) return false;
    for (const FileFacts& k : files()) {
      if (k.device == f->device && k.inode == f->inode) return true;
    }
    for (const FileFacts& k : files()) {
      if (k.size == f->size && k.size > 0 && same_content(k.path, path)) return true;
    }
    return false;
  }
};

std::optional<std::string> find_command(std::string_view name) {
  const char* env = std::getenv("PATH");
  const std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string folder(path.substr(start, end - start));
    start = end + 1;
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return kestrove_core::paths::real_path(candidate).value_or(candidate);
    }
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

// The name the kernel gives a process: its program's file name, cut to 15 bytes.
std::string process_name(std::string_view program) {
  return std::string(kestrove_core::shell::normalise_program(program).substr(0, 15));
}

bool is_app(const kestrove_platform::ProcessRow& row) {
  return kestrove_core::shell::normalise_program(row.exe) == "Tessiva Kestrove";
}

}  // namespace

own_ns::OwnProgram own_program(const std::string& home) {
  auto known = std::make_shared<Known>();
  known->home = home;
  own_ns::OwnProgram own;
  own.is_program = [known](const std::string& path) { return known->is_program(path); };
  own.acts_as_other = [](std::string_view started_as) {
    auto name = shim::invocation_name(started_as);
    return name && shim::is_shim_name(*name);
  };
  own.find_command = find_command;
  own.hook_programs = [known] {
    std::vector<std::string> out;
    for (const FileFacts& f : known->files()) out.push_back(f.path);
    return out;
  };
  own.is_own_process = [known](std::uint32_t pid) -> std::optional<bool> {
    auto row = kestrove_platform::process_row(pid);
    if (!row) return std::nullopt;
    if (is_app(*row)) return true;
    if (auto id = kestrove_platform::process_exe_identity(pid)) {
      for (const FileFacts& k : known->files()) {
        if (k.device == id->device && k.inode == id->inode) return true;
      }
    }
    return !row->exe.empty() && known->is_program(row->exe);
  };
  own.own_processes = [known] {
    // The forms its workers always run in, found even when none runs now...
    std::vector<own_ns::ProcessText> out = {
        {"kestrove", "kestrove daemon --foreground"},
        {"kestrove", "kestrove approve"},
        {"kestrove", "kestrove recorder run"},
        {"kestrove", "kestrove tracking on"},
        {"kestrove", "kestrove dashboard"},
        {"kestrove", "kestrove mcp-proxy"},
        {"Tessiva Kestrov", "Tessiva Kestrove"},
    };
    for (const FileFacts& k : known->files()) {
      out.push_back({process_name(k.path), k.path + " daemon --foreground"});
    }
    // ...and those that run: the judge's own kind (hooks and checks) end before the command
    // runs, so they are left out.
    auto table = kestrove_platform::process_table();
    if (!table) return out;
    for (const kestrove_platform::ProcessRow& row : *table) {
      if (row.argv.empty() || row.exe.empty()) continue;
      if (row.argv.size() > 1 && (row.argv[1] == "hook" || row.argv[1] == "check")) continue;
      if (!is_app(row) && !known->is_program(row.exe)) continue;
      out.push_back({process_name(row.argv[0]), joined(row.argv)});
    }
    return out;
  };
  return own;
}

}  // namespace kestrove::hook
