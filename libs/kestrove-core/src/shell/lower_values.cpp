// Values that builtins assign, followed where the text they take is known: positional
// parameters after set -- and shift, read and mapfile from here-strings, here-documents and
// printed text, printf -v, and while loops that read fixed text line by line.
#include <algorithm>

#include "shell/lower.hpp"
#include "shell/printed.hpp"
#include "shell/syntax.hpp"

namespace kestrove_core::shell::lower {

namespace {

using syntax::kind;

bool is_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_assignable(std::string_view t) {
  if (t.empty() || (t.front() >= '0' && t.front() <= '9')) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Loops over lines read are followed for this many lines at most, like loops over words.
constexpr std::size_t kMaxReadLines = 16;

// The text a command reads on its standard input from its own here-string or here-document
// (with `context` set when it holds the request's own $HOME, $PWD or $USER).
struct Input {
  std::optional<std::string> text;
  bool context = false;
};

Input input_of(const SimpleCommand& c) {
  const Redirect* in = printed::stdin_redirect(c);
  if (in == nullptr) return {};
  if (in->kind == RedirectKind::HereString && in->target.dynamic &&
      only_context_values(in->target.text)) {
    return {in->target.text + "\n", true};
  }
  const auto text = printed::stdin_text(c);
  if (!text || !text->known) return {};
  return {text->text, false};
}

// The options of read and mapfile that take a value.
bool takes_value(std::string_view program, char option) {
  const std::string_view with_value = program == "read" ? "adinNptu" : "dnOsuCc";
  return with_value.find(option) != std::string_view::npos;
}

struct Options {
  std::map<char, std::string> values;
  std::string letters;
  std::vector<std::string> names;
  bool ok = true;
};

Options read_options(const SimpleCommand& c) {
  Options out;
  std::size_t i = 0;
  for (; i < c.args.size(); ++i) {
    const Word& w = c.args[i];
    if (w.dynamic) {
      out.ok = false;
      return out;
    }
    const std::string_view t = w.text;
    if (t == "--") {
      ++i;
      break;
    }
    if (t.size() < 2 || t.front() != '-') break;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (!takes_value(c.program.text, t[k])) {
        out.letters += t[k];
        continue;
      }
      if (k + 1 < t.size()) {
        out.values[t[k]] = std::string(t.substr(k + 1));
      } else if (i + 1 < c.args.size() && !c.args[i + 1].dynamic) {
        out.values[t[k]] = c.args[++i].text;
      } else {
        out.ok = false;
      }
      break;
    }
  }
  for (; i < c.args.size(); ++i) {
    if (c.args[i].dynamic || !is_assignable(c.args[i].text)) out.ok = false;
    out.names.push_back(c.args[i].text);
  }
  return out;
}

char delimiter(const Options& o) {
  const auto d = o.values.find('d');
  if (d == o.values.end()) return '\n';
  return d->second.empty() ? '\0' : d->second.front();
}

bool is_ifs_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

void Lower::set_positional(const std::vector<std::string>& values) {
  for (auto it = variables_.begin(); it != variables_.end();) {
    if (is_digits(it->first) && it->first != "0") {
      context_values_.erase(it->first);
      it = variables_.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    variables_.insert_or_assign(std::to_string(i + 1), values[i]);
    if (only_context_values(values[i])) context_values_.insert(std::to_string(i + 1));
  }
  variables_.insert_or_assign("#", std::to_string(values.size()));
}

bool Lower::assign_read(const SimpleCommand& c, const std::optional<std::string>& text) {
  const Options o = read_options(c);
  const auto array = o.values.find('a');
  std::vector<std::string> names = o.names;
  if (array != o.values.end()) names = {array->second};
  if (names.empty() && array == o.values.end()) names = {"REPLY"};
  for (const std::string& n : names) forget(referenced(n));
  const bool raw = o.letters.find('r') != std::string::npos;
  if (!o.ok || !text || o.values.contains('n') || o.values.contains('N') ||
      (!raw && text->find('\\') != std::string::npos) ||
      (array != o.values.end() && !is_assignable(array->second))) {
    return false;
  }
  const std::string line = text->substr(0, text->find(delimiter(o)));
  const auto ifs = variables_.find("IFS");
  if (ifs != variables_.end() &&
      !std::all_of(ifs->second.begin(), ifs->second.end(), is_ifs_blank)) {
    return false;
  }
  const auto assign = [&](const std::string& name, std::string value) {
    const std::string target = referenced(name);
    forget(target);
    variables_.insert_or_assign(target, std::move(value));
  };
  if (o.names.empty() && array == o.values.end()) {
    assign("REPLY", line);
    return true;
  }
  const bool split = ifs == variables_.end() || !ifs->second.empty();
  // Fields cut at blanks; the last name takes the rest of the line, without its outer blanks.
  std::vector<std::string> fields;
  std::size_t at = 0;
  const std::size_t wanted = array != o.values.end() ? std::string::npos : names.size();
  while (split && at < line.size()) {
    while (at < line.size() && is_ifs_blank(line[at])) ++at;
    if (at >= line.size()) break;
    if (fields.size() + 1 == wanted) {
      std::size_t end = line.size();
      while (end > at && is_ifs_blank(line[end - 1])) --end;
      fields.push_back(line.substr(at, end - at));
      break;
    }
    std::size_t end = at;
    while (end < line.size() && !is_ifs_blank(line[end])) ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  if (!split) fields = {line};
  if (array != o.values.end()) {
    const std::string target = referenced(array->second);
    forget(target);
    arrays_.insert_or_assign(target, std::move(fields));
    return true;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    assign(names[i], i < fields.size() ? fields[i] : std::string());
  }
  return true;
}

void Lower::track_values(const SimpleCommand& c, bool stage) {
  if (c.program.dynamic) return;
  const std::string& program = c.program.text;
  if (program == "set") {
    std::size_t i = 0;
    bool positional = false;
    for (; i < c.args.size(); ++i) {
      const std::string_view t = c.args[i].text;
      if (t == "--" || t == "-") {
        ++i;
        positional = true;
        break;
      }
      if (c.args[i].dynamic || (!t.starts_with('-') && !t.starts_with('+'))) {
        positional = true;
        break;
      }
      if (t == "-o" || t == "+o") ++i;
    }
    if (!positional) return;
    std::vector<std::string> values;
    for (; i < c.args.size(); ++i) {
      const Word& w = c.args[i];
      if (w.dynamic && !only_context_values(w.text)) {
        set_positional({});
        variables_.erase("#");
        return;
      }
      values.push_back(w.text);
    }
    set_positional(values);
    return;
  }
  if (program == "shift") {
    const auto count = variables_.find("#");
    if (count == variables_.end()) return;
    const std::size_t n = c.args.empty() ? 1
                                         : (is_digits(c.args[0].text) && c.args[0].text.size() < 4
                                                ? std::stoul(c.args[0].text)
                                                : 9999);
    std::vector<std::string> values;
    for (std::size_t i = 1;; ++i) {
      const auto it = variables_.find(std::to_string(i));
      if (it == variables_.end()) break;
      values.push_back(it->second);
    }
    if (n > values.size()) return;  // bash refuses and keeps them
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    set_positional(values);
    return;
  }
  // A read that is a stage of a pipeline runs in a subshell of its own: what it assigns is
  // gone after the pipeline.
  if ((program == "read" || program == "mapfile" || program == "readarray") && stage) {
    return;
  }
  if (program == "read") {
    const Input in = input_of(c);
    if (assign_read(c, in.text) && in.context) {
      for (const std::string& n : read_options(c).names) context_values_.insert(referenced(n));
    }
    return;
  }
  if (program == "mapfile" || program == "readarray") {
    const Options o = read_options(c);
    const std::string name = o.names.empty() ? "MAPFILE" : o.names.back();
    const std::string target = referenced(name);
    forget(target);
    const Input in = input_of(c);
    if (!o.ok || o.names.size() > 1 || !in.text || in.context || o.values.contains('C') ||
        o.values.contains('O') || o.values.contains('s') || o.values.contains('n') ||
        o.values.contains('u')) {
      return;
    }
    const char delim = delimiter(o);
    const bool trim = o.letters.find('t') != std::string::npos;
    std::vector<std::string> lines;
    const std::string& text = *in.text;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find(delim, at);
      const std::size_t next = end == std::string::npos ? text.size() : end + 1;
      lines.push_back(text.substr(at, (trim || end == std::string::npos ? end : next) - at));
      at = next;
    }
    arrays_.insert_or_assign(target, std::move(lines));
    return;
  }
  if (program == "printf" && !c.args.empty() && c.args.front().text.starts_with("-v")) {
    const Word& first = c.args.front();
    const bool attached = first.text.size() > 2;
    if (first.dynamic || (!attached && c.args.size() < 2)) return;
    const std::string name = attached ? first.text.substr(2) : c.args[1].text;
    const std::string target = referenced(name);
    forget(target);
    SimpleCommand plain;
    plain.program = c.program;
    bool context = false;
    for (std::size_t i = attached ? 1 : 2; i < c.args.size(); ++i) {
      Word w = c.args[i];
      // The request's own values print as themselves; the result then holds them.
      if (w.dynamic && only_context_values(w.text)) {
        w.dynamic = false;
        context = true;
      }
      plain.args.push_back(std::move(w));
    }
    const auto printed = printed::printed_text(plain);
    if (!printed || !printed->known || !is_assignable(target)) return;
    variables_.insert_or_assign(target, printed->text);
    if (context) context_values_.insert(target);
  }
}

std::optional<Result<Node>> Lower::lower_while_read(TSNode node, const std::string& text) {
  const TSNode body = syntax::field(node, "body");
  TSNode condition{};
  for (TSNode child : syntax::named_children(node)) {
    if (ts_node_eq(child, body)) break;
    if (kind(child) == "comment") continue;
    if (!ts_node_is_null(condition) || kind(child) != "command") return std::nullopt;
    condition = child;
  }
  if (ts_node_is_null(condition) || ts_node_is_null(body)) return std::nullopt;
  auto read = lower_command(condition);
  if (!read || read->program.text != "read" || !read->substitutions.empty() ||
      !read->redirects.empty()) {
    return std::nullopt;
  }
  const Options o = read_options(*read);
  const char delim = delimiter(o);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size() && lines.size() <= kMaxReadLines;) {
    const std::size_t end = text.find(delim, at);
    // read fails on a last line without its delimiter, but has assigned it.
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  if (lines.empty() || lines.size() > kMaxReadLines || followed_ + lines.size() > kMaxFollowed) {
    return std::nullopt;
  }
  followed_ += lines.size();
  const std::optional<std::string> piped = std::exchange(piped_text_, std::nullopt);
  Compound c;
  c.kind = {CompoundKind::Tag::While, {}};
  c.body.push_back(Node(*read));
  for (const std::string& line : lines) {
    if (!assign_read(*read, line)) {
      piped_text_ = piped;
      return std::nullopt;
    }
    if (auto done = collect_parts(body, c.body); !done) {
      piped_text_ = piped;
      return tl::unexpected(done.error());
    }
  }
  piped_text_ = piped;
  return Node(std::move(c));
}

}  // namespace kestrove_core::shell::lower
