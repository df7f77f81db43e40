// The script languages of programs that run commands or touch files from their own scripts:
// ex/vim and ed commands, gdb commands, sqlite3's dot commands, makefiles and GNU sed scripts.
// Each reader finds only what runs or touches a file; everything else is skipped.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_hooks.hpp"

namespace kestrove_core::shell::hooks {

namespace {

using Kind = Hook::Kind;

std::string_view trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e + 1 - b);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void add(std::vector<Hook>& out, Kind kind, std::string_view text, bool dynamic) {
  if (kind != Kind::Unknown && text.empty()) return;
  out.push_back(Hook{kind, std::string(text), dynamic});
}

// Calls `line` for each line of `text`.
template <typename F>
void each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    line(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The length of an ex or ed line address range at the start of `s` (numbers, ".", "$", "%",
// marks, searches, offsets and separators).
std::size_t range_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_digit(c) || c == '.' || c == '$' || c == '%' || c == ',' || c == ';' || c == '+' ||
        c == '-' || c == ' ' || c == '\t') {
      ++i;
    } else if (c == '\'' && i + 1 < s.size()) {
      i += 2;
    } else if (c == '/' || c == '?') {
      std::size_t k = i + 1;
      while (k < s.size() && s[k] != c) k += s[k] == '\\' ? 2 : 1;
      i = std::min(k + 1, s.size());
    } else {
      break;
    }
  }
  return i;
}

// Whether `name` is an abbreviation of `full` at least `min` letters long.
bool abbreviates(std::string_view name, std::string_view full, std::size_t min) {
  return name.size() >= min && name.size() <= full.size() && full.starts_with(name);
}

// A file argument of an ex command: its ++opt words dropped.
std::string_view ex_file(std::string_view arg) {
  arg = trim(arg);
  while (arg.starts_with("++")) {
    const std::size_t sp = arg.find_first_of(" \t");
    arg = sp == std::string_view::npos ? std::string_view() : trim(arg.substr(sp));
  }
  return arg;
}

// The text up to the first "|" that separates ex commands.
std::string_view ex_until_bar(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' || s[i] == '\x16') {
      ++i;
    } else if (s[i] == '|') {
      return s.substr(0, i);
    }
  }
  return s;
}

}  // namespace

namespace {

void ex_line(std::string_view line, bool dynamic, std::vector<Hook>& out, int depth);

// One ex command line: commands joined by "|", each after its range. A "!" command and the
// "!cmd" argument of :read and :write take the rest of the line, bars included.
void ex_line(std::string_view line, bool dynamic, std::vector<Hook>& out, int depth) {
  if (depth > 8) return;
  while (!line.empty()) {
    line = trim(line);
    while (line.starts_with(":")) line = trim(line.substr(1));
    if (line.empty() || line.front() == '"') return;
    line.remove_prefix(std::min(range_length(line), line.size()));
    if (line.starts_with("!")) return add(out, Kind::Shell, trim(line.substr(1)), dynamic);
    std::size_t n = 0;
    while (n < line.size() && is_letter(line[n])) ++n;
    const std::string_view name = line.substr(0, n);
    std::string_view rest = line.substr(n);
    if (rest.starts_with("!")) rest.remove_prefix(1);
    if (name.empty()) return;
    if (abbreviates(name, "global", 1) || abbreviates(name, "vglobal", 1)) {
      // g/pattern/command: the command runs on each matching line.
      rest = trim(rest);
      if (rest.empty()) return;
      const char delim = rest.front();
      std::size_t k = 1;
      while (k < rest.size() && rest[k] != delim) k += rest[k] == '\\' ? 2 : 1;
      if (k < rest.size()) ex_line(rest.substr(k + 1), dynamic, out, depth + 1);
      return;
    }
    if (abbreviates(name, "normal", 4)) return;  // keys to the rest of the line
    const std::string_view arg = ex_until_bar(rest);
    const std::string_view after = arg.size() < rest.size() ? rest.substr(arg.size() + 1) : "";
    const std::string_view t = trim(rest);
    const bool reads = abbreviates(name, "read", 1);
    const bool writes = abbreviates(name, "write", 1) || name == "wq" ||
                        abbreviates(name, "xit", 1) || abbreviates(name, "exit", 3) ||
                        abbreviates(name, "saveas", 3) || abbreviates(name, "update", 2);
    const bool edits = abbreviates(name, "edit", 1) || abbreviates(name, "split", 2) ||
                       abbreviates(name, "vsplit", 2) || abbreviates(name, "tabedit", 4) ||
                       abbreviates(name, "view", 3) || abbreviates(name, "badd", 3);
    if ((reads || writes) && t.starts_with("!")) {
      return add(out, Kind::Shell, trim(t.substr(1)), dynamic);
    }
    if (abbreviates(name, "terminal", 3)) return add(out, Kind::Shell, ex_file(rest), dynamic);
    if (reads || edits) add(out, Kind::Read, ex_file(arg), dynamic);
    if (writes) {
      std::string_view file = trim(arg);
      if (file.starts_with(">>")) file = file.substr(2);
      add(out, Kind::Write, ex_file(file), dynamic);
    }
    line = after;
  }
}

// One ed command line; `text_mode` is set while a, i or c take the lines that follow.
void ed_line(std::string_view line, bool dynamic, std::vector<Hook>& out, bool& text_mode,
             int depth) {
  if (depth > 8) return;
  if (text_mode) {
    if (line == ".") text_mode = false;
    return;
  }
  line.remove_prefix(std::min(range_length(line), line.size()));
  if (line.empty()) return;
  const char c = line.front();
  std::string_view rest = line.substr(1);
  switch (c) {
    case '!':
      return add(out, Kind::Shell, trim(rest), dynamic);
    case 'a':
    case 'i':
    case 'c':
      text_mode = true;
      return;
    case 'g':
    case 'v':
    case 'G':
    case 'V': {
      if (rest.empty()) return;
      const char delim = rest.front();
      std::size_t k = 1;
      while (k < rest.size() && rest[k] != delim) k += rest[k] == '\\' ? 2 : 1;
      if (k < rest.size()) ed_line(rest.substr(k + 1), dynamic, out, text_mode, depth + 1);
      return;
    }
    case 'r':
    case 'e':
    case 'E':
    case 'w':
    case 'W': {
      if ((c == 'w' || c == 'W') && rest.starts_with("q")) rest.remove_prefix(1);
      // Another command that starts with the same letter takes no file (the "wq" done above).
      if (!rest.empty() && rest.front() != ' ' && rest.front() != '!') return;
      const std::string_view arg = trim(rest);
      if (arg.starts_with("!")) return add(out, Kind::Shell, trim(arg.substr(1)), dynamic);
      add(out, c == 'w' || c == 'W' ? Kind::Write : Kind::Read, arg, dynamic);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void ex_script(std::string_view text, bool dynamic, std::vector<Hook>& out) {
  each_line(text, [&](std::string_view line) { ex_line(line, dynamic, out, 0); });
}

void ed_script(std::string_view text, bool dynamic, std::vector<Hook>& out) {
  bool text_mode = false;
  each_line(text, [&](std::string_view line) { ed_line(line, dynamic, out, text_mode, 0); });
}

void gdb_script(std::string_view text, bool dynamic, std::vector<Hook>& out) {
  each_line(text, [&](std::string_view line) {
    line = trim(line);
    if (line.starts_with("!")) return add(out, Kind::Shell, trim(line.substr(1)), dynamic);
    std::size_t n = 0;
    while (n < line.size() && (is_letter(line[n]) || line[n] == '-')) ++n;
    const std::string_view name = line.substr(0, n);
    const std::string_view rest = trim(line.substr(n));
    if (name == "shell" || name == "she" || name == "shel") {
      return add(out, Kind::Shell, rest, dynamic);
    }
    // pipe COMMAND | SHELL_COMMAND, also written "| COMMAND | SHELL_COMMAND".
    std::string_view piped;
    if (name == "pipe") piped = rest;
    if (line.starts_with("|")) piped = line.substr(1);
    if (!piped.empty()) {
      const std::size_t bar = piped.find('|');
      if (bar != std::string_view::npos)
        add(out, Kind::Shell, trim(piped.substr(bar + 1)), dynamic);
    }
  });
}

namespace {

// sqlite3 splits a dot command's arguments at blanks, honouring '…' and "…".
std::vector<std::string> dot_arguments(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string word;
    if (s[i] == '\'' || s[i] == '"') {
      const char q = s[i++];
      while (i < s.size() && s[i] != q) word += s[i++];
      ++i;
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t') word += s[i++];
    }
    out.push_back(std::move(word));
  }
  return out;
}

void dot_command(std::string_view line, bool dynamic, std::vector<Hook>& out) {
  std::vector<std::string> args = dot_arguments(line.substr(1));
  if (args.empty()) return;
  const std::string name = args.front();
  args.erase(args.begin());
  if (name == "shell" || name == "system") {
    // The words are joined again, those with a blank in double quotes.
    std::string command;
    for (const std::string& a : args) {
      if (!command.empty()) command += ' ';
      command += a.find(' ') == std::string::npos ? a : "\"" + a + "\"";
    }
    return add(out, Kind::Shell, command, dynamic);
  }
  // A first operand "|command" takes the words after it too.
  const auto first = std::find_if(args.begin(), args.end(),
                                  [](const std::string& a) { return !a.starts_with("-"); });
  if (first != args.end() && first->starts_with("|")) {
    std::string command = first->substr(1);
    for (auto it = first + 1; it != args.end(); ++it) command += " " + *it;
    return add(out, Kind::Shell, trim(command), dynamic);
  }
  std::erase_if(args, [](const std::string& a) { return a.starts_with("-"); });
  if (args.empty()) return;
  const std::string& file = name == "backup" || name == "save" ? args.back() : args.front();
  if (name == "read" || name == "import") return add(out, Kind::Read, file, dynamic);
  if ((name == "output" || name == "once") && file == "stdout") return;
  if (name == "output" || name == "once" || name == "save" || name == "backup") {
    add(out, Kind::Write, file, dynamic);
  }
}

}  // namespace

void sqlite_script(std::string_view text, bool dynamic, std::vector<Hook>& out) {
  each_line(text, [&](std::string_view line) {
    line = trim(line);
    if (line.starts_with(".")) dot_command(line, dynamic, out);
  });
}

void makefile(std::string_view text, bool dynamic, std::vector<Hook>& out) {
  // Continued lines are one line.
  std::vector<std::string> lines;
  std::string current;
  each_line(text, [&](std::string_view line) {
    if (line.ends_with("\\")) {
      current.append(line.substr(0, line.size() - 1)).append(" ");
      return;
    }
    current.append(line);
    lines.push_back(std::move(current));
    current.clear();
  });
  if (!current.empty()) lines.push_back(std::move(current));
  const auto recipe = [&](std::string_view r) {
    r = trim(r);
    while (!r.empty() && (r.front() == '@' || r.front() == '-' || r.front() == '+')) {
      r = trim(r.substr(1));
    }
    // "$$" is a "$" for the shell; any other "$" is make's own expansion, unknown here.
    std::string shell;
    bool expands = false;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (r[i] == '$' && i + 1 < r.size() && r[i + 1] == '$') {
        shell += '$';
        ++i;
      } else {
        expands = expands || r[i] == '$';
        shell += r[i];
      }
    }
    add(out, Kind::Shell, shell, dynamic || expands);
  };
  for (const std::string& l : lines) {
    const std::string_view line = l;
    if (line.starts_with("\t")) {
      recipe(line);
      continue;
    }
    for (std::size_t at = line.find("$(shell "); at != std::string_view::npos;
         at = line.find("$(shell ", at + 1)) {
      int open = 1;
      std::size_t k = at + 8;
      for (; k < line.size() && open > 0; ++k) open += line[k] == '(' ? 1 : line[k] == ')' ? -1 : 0;
      add(out, Kind::Shell, trim(line.substr(at + 8, k - 1 - (at + 8))), dynamic);
    }
    // target: prerequisites ; recipe
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.starts_with("#")) continue;
    const std::size_t semi = line.find(';', colon);
    if (semi != std::string_view::npos &&
        line.substr(0, colon).find('=') == std::string_view::npos) {
      recipe(line.substr(semi + 1));
    }
  }
}

namespace {

// Reads one GNU sed script; `i` walks `s`.
class SedReader {
 public:
  SedReader(std::string_view s, bool dynamic, std::vector<Hook>& out)
      : s_(s), dynamic_(dynamic), out_(out) {}

  void run() {
    while (i_ < s_.size()) {
      skip_while(" \t\n;");
      if (i_ >= s_.size()) return;
      if (s_[i_] == '#') {
        to_line_end();
        continue;
      }
      address();
      skip_while(" \t");
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        skip_while(" \t");
        address();
      }
      skip_while(" \t!");
      if (i_ >= s_.size()) return;
      command(s_[i_++]);
    }
  }

 private:
  void skip_while(std::string_view set) {
    while (i_ < s_.size() && set.find(s_[i_]) != std::string_view::npos) ++i_;
  }
  std::string_view to_line_end() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    return s_.substr(start, i_ - start);
  }
  // Text up to the next unescaped `delim`, with "\delim" read as the delimiter.
  std::string delimited(char delim) {
    std::string text;
    while (i_ < s_.size() && s_[i_] != delim) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        if (s_[i_ + 1] != delim) text += '\\';
        text += s_[i_ + 1];
        i_ += 2;
        continue;
      }
      if (s_[i_] == '\n' && delim != '\n') break;
      text += s_[i_++];
    }
    if (i_ < s_.size() && s_[i_] == delim) ++i_;
    return text;
  }
  void address() {
    if (i_ >= s_.size()) return;
    const char c = s_[i_];
    if (c == '/' || c == '\\') {
      char delim = '/';
      if (c == '\\' && i_ + 1 < s_.size()) delim = s_[++i_];
      ++i_;
      delimited(delim);
      skip_while("IM");
    } else {
      skip_while("0123456789$~+");
    }
  }
  void file_command(Hook::Kind kind) {
    std::string_view file = trim(to_line_end());
    if (file == "/dev/stdout" || file == "/dev/stderr") return;
    add(out_, kind, file, dynamic_);
  }
  void command(char c) {
    switch (c) {
      case 'a':
      case 'i':
      case 'c':
        // Text to the end of the line, continued by a trailing backslash.
        while (i_ < s_.size()) {
          const std::string_view line = to_line_end();
          if (!line.ends_with("\\") || i_ >= s_.size()) break;
          ++i_;
        }
        return;
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'v':
        while (i_ < s_.size() && s_[i_] != ';' && s_[i_] != '\n') ++i_;
        return;
      case 'r':
      case 'R':
        return file_command(Kind::Read);
      case 'w':
      case 'W':
        return file_command(Kind::Write);
      case 'e': {
        // With no command the pattern space, text read from the input, is run.
        const std::string_view cmd = trim(to_line_end());
        if (cmd.empty()) return add(out_, Kind::Unknown, {}, dynamic_);
        return add(out_, Kind::Shell, cmd, dynamic_);
      }
      case 's':
        return substitute();
      case 'y': {
        if (i_ >= s_.size()) return;
        const char delim = s_[i_++];
        delimited(delim);
        delimited(delim);
        return;
      }
      default:
        return;
    }
  }
  void substitute() {
    if (i_ >= s_.size()) return;
    const char delim = s_[i_++];
    delimited(delim);
    const std::string replacement = delimited(delim);
    while (i_ < s_.size()) {
      const char f = s_[i_];
      if (f == 'w') {
        ++i_;
        return file_command(Kind::Write);
      }
      if (f == 'e') {
        // The pattern space after the substitution runs: the replacement when it stands
        // alone; what the input adds to it is unknown.
        add(out_, Kind::Shell, replacement, dynamic_);
        bool from_input = replacement.find('&') != std::string::npos;
        for (std::size_t k = 0; k + 1 < replacement.size(); ++k) {
          from_input = from_input || (replacement[k] == '\\' && is_digit(replacement[k + 1]));
        }
        if (from_input) add(out_, Kind::Unknown, {}, dynamic_);
      }
      if (!is_letter(f) && !is_digit(f)) return;
      ++i_;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool dynamic_;
  std::vector<Hook>& out_;
};

}  // namespace

void sed_script(std::string_view text, bool dynamic, std::vector<Hook>& out) {
  SedReader(text, dynamic, out).run();
}

}  // namespace kestrove_core::shell::hooks
