#include "shell/printed.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kestrove_core::shell::printed {

namespace {

// Longer texts are not followed: the command is then judged as running unknown text.
constexpr std::size_t kMaxText = 64 * 1024;

Printed unknown() { return Printed{false, {}}; }

bool any_dynamic(const std::vector<Word>& words) {
  return std::any_of(words.begin(), words.end(), [](const Word& w) { return w.dynamic; });
}

// echo: leading words made only of n, e and E after a "-" are options. Backslashes are left
// alone: some shells' echo reads them as escapes, so such text is not known.
Printed echo(const SimpleCommand& c) {
  if (any_dynamic(c.args)) return unknown();
  std::size_t i = 0;
  bool newline = true;
  for (; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    if (t.size() < 2 || t.front() != '-' ||
        t.find_first_not_of("neE", 1) != std::string_view::npos) {
      break;
    }
    if (t.find('n') != std::string_view::npos) newline = false;
  }
  std::string out;
  for (std::size_t k = i; k < c.args.size(); ++k) {
    if (k > i) out += ' ';
    out += c.args[k].text;
  }
  if (out.find('\\') != std::string::npos) return unknown();
  if (newline) out += '\n';
  return Printed{true, std::move(out)};
}

// The character a simple backslash escape of printf's format stands for, or 0.
char simple_escape(char c) {
  switch (c) {
    case '\\':
      return '\\';
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case '"':
      return '"';
    case '\'':
      return '\'';
    default:
      return 0;
  }
}

bool is_integer(std::string_view t) {
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// printf with the format applied to the arguments, for %s, %b, %c, %d, %i and %% without
// flags or widths, and the plain escapes; anything else makes the text unknown.
Printed printf_text(const SimpleCommand& c) {
  std::vector<std::string_view> args;
  for (const Word& w : c.args) args.push_back(w.text);
  std::size_t at = 0;
  if (at < args.size() && args[at] == "--") ++at;
  if (at >= args.size() || any_dynamic(c.args)) return unknown();
  const std::string_view format = args[at++];
  std::string out;
  for (;;) {
    const std::size_t before = at;
    for (std::size_t i = 0; i < format.size(); ++i) {
      const char ch = format[i];
      if (ch == '\\') {
        // \NNN: the byte of one to three octal digits (\0 ends the items xargs -0 reads).
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < 3 && i + 1 + digits < format.size() && format[i + 1 + digits] >= '0' &&
               format[i + 1 + digits] <= '7') {
          value = value * 8 + static_cast<unsigned>(format[i + 1 + digits] - '0');
          ++digits;
        }
        if (digits > 0) {
          out += static_cast<char>(value & 0xFF);
          i += digits;
          continue;
        }
        const char e = i + 1 < format.size() ? simple_escape(format[i + 1]) : 0;
        if (e == 0) return unknown();
        out += e;
        ++i;
        continue;
      }
      if (ch != '%') {
        out += ch;
        continue;
      }
      if (i + 1 >= format.size()) return unknown();
      const char d = format[++i];
      if (d == '%') {
        out += '%';
        continue;
      }
      const std::string_view arg = at < args.size() ? args[at++] : std::string_view();
      if (d == 's') {
        out += arg;
      } else if (d == 'b') {
        if (arg.find('\\') != std::string_view::npos) return unknown();
        out += arg;
      } else if (d == 'c') {
        if (!arg.empty()) out += arg.front();
      } else if (d == 'd' || d == 'i') {
        if (arg.empty()) {
          out += '0';
        } else if (is_integer(arg)) {
          out += arg;
        } else {
          return unknown();
        }
      } else {
        return unknown();
      }
      if (out.size() > kMaxText) return unknown();
    }
    // The format is used again while arguments are left and it took some.
    if (at >= args.size() || at == before) break;
  }
  if (out.size() > kMaxText) return unknown();
  return Printed{true, std::move(out)};
}

// cat with no file (or "-") prints its standard input: a here-document or here-string.
std::optional<Printed> cat(const SimpleCommand& c) {
  if (!std::all_of(c.args.begin(), c.args.end(), [](const Word& w) { return w.text == "-"; })) {
    return std::nullopt;
  }
  return stdin_text(c);
}

}  // namespace

const Redirect* stdin_redirect(const SimpleCommand& command) {
  const Redirect* found = nullptr;
  for (const Redirect& r : command.redirects) {
    const bool input = r.kind == RedirectKind::Read || r.kind == RedirectKind::ReadWrite ||
                       r.kind == RedirectKind::HereDoc || r.kind == RedirectKind::HereString;
    if (input && (!r.fd || *r.fd == 0)) found = &r;
  }
  return found;
}

std::optional<Printed> stdin_text(const SimpleCommand& command) {
  const Redirect* in = stdin_redirect(command);
  if (in == nullptr) return std::nullopt;
  if (in->kind == RedirectKind::HereString) {
    if (in->target.dynamic) return unknown();
    return Printed{true, in->target.text + "\n"};
  }
  if (in->kind != RedirectKind::HereDoc) return std::nullopt;
  const std::string body = in->body.value_or("");
  // An unquoted delimiter lets the shell expand the body.
  if (in->target.dynamic && body.find_first_of("$`\\") != std::string::npos) return unknown();
  return Printed{true, body};
}

std::optional<std::vector<std::string>> xargs_words(std::string_view text) {
  if (text.find_first_of("\"'\\") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool blank = i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\n';
    if (!blank) continue;
    if (i > start) out.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

std::optional<Printed> printed_text(const SimpleCommand& command) {
  const std::string& program = command.program.text;
  if (program == "echo") return echo(command);
  if (program == "printf") {
    // printf -v assigns to a variable and prints nothing.
    if (!command.args.empty() && command.args.front().text.starts_with("-v")) return std::nullopt;
    return printf_text(command);
  }
  if (program == "cat") return cat(command);
  return std::nullopt;
}

}  // namespace kestrove_core::shell::printed
