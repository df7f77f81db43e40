// Parameter expansion in the lowering: the values that $NAME and ${…} stand for, followed
// through name references, indirection, arrays and positional parameters as bash does.
#include <algorithm>

#include "kestrove_core/shell/parameter.hpp"
#include "shell/lower.hpp"

namespace kestrove_core::shell::lower {

namespace {

// The request's own values, known only where the action runs.
bool is_context_name(std::string_view name) {
  return name == "HOME" || name == "PWD" || name == "USER";
}

// "$HOME" or "${HOME}" alone (the same for PWD and USER): the name, else empty.
std::string_view lone_context(std::string_view text) {
  for (std::string_view name : {"HOME", "PWD", "USER"}) {
    if (text.size() == name.size() + 1 && text.front() == '$' && text.substr(1) == name) {
      return name;
    }
    if (text.size() == name.size() + 3 && text.starts_with("${") && text.ends_with('}') &&
        text.substr(2, name.size()) == name) {
      return name;
    }
  }
  return {};
}

bool is_number(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_variable_name(std::string_view t) {
  if (t.empty() || (t.front() >= '0' && t.front() <= '9')) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Whether an operator leaves any value as it is: a substring from the start, a pattern removed
// or replaced by nothing but slashes at the end (which leave a folder the same folder).
bool keeps_value(const parameter::Expansion& e) {
  if (e.op == ":" && e.word.find(':') == std::string_view::npos) {
    std::string_view w = e.word;
    while (!w.empty() && w.front() == ' ') w.remove_prefix(1);
    return w == "0";
  }
  return (e.op == "%" || e.op == "%%") && !e.word.empty() &&
         e.word.find_first_not_of('/') == std::string_view::npos;
}

std::string join(const std::vector<std::string>& values, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += separator;
    out += values[i];
  }
  return out;
}

}  // namespace

std::string Lower::referenced(std::string_view name) const {
  std::string at(name);
  // A chain of references that goes round is cut, as bash warns and stops.
  for (int hops = 0; hops < 8; ++hops) {
    const auto it = references_.find(at);
    if (it == references_.end()) break;
    at = it->second;
  }
  return at;
}

void Lower::forget(std::string_view name) {
  const auto erase = [&](auto& map) {
    if (auto it = map.find(name); it != map.end()) map.erase(it);
  };
  erase(variables_);
  erase(context_values_);
  erase(arrays_);
  erase(pattern_values_);
}

std::optional<std::string> Lower::simple_value(std::string_view written, bool& guessed) {
  const std::string name = referenced(written);
  if (pattern_values_.contains(name)) ++pattern_uses_;
  if (auto it = variables_.find(name); it != variables_.end()) {
    if (context_values_.contains(name)) guessed = true;
    return it->second;
  }
  if (auto it = arrays_.find(name); it != arrays_.end()) {
    return it->second.empty() ? std::string() : it->second.front();
  }
  if ((name == "@" || name == "*") && variables_.contains("#")) {
    std::vector<std::string> values;
    for (std::size_t i = 1; i <= 64; ++i) {
      const auto it = variables_.find(std::to_string(i));
      if (it == variables_.end()) break;
      values.push_back(it->second);
    }
    return join(values, " ");
  }
  if (name != written && is_context_name(name)) {
    guessed = true;
    return "$" + name;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> Lower::all_elements(std::string_view raw, bool& context) {
  std::string_view name;
  if (raw == "\"$@\"" || raw == "\"${@}\"") {
    name = "@";
  } else if (raw.starts_with("\"${") && raw.ends_with("[@]}\"")) {
    name = raw.substr(3, raw.size() - 8);
    if (!is_variable_name(name)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const std::string target = referenced(name);
  std::vector<std::string> out;
  if (target == "@") {
    if (!variables_.contains("#")) return std::nullopt;
    for (std::size_t i = 1;; ++i) {
      const auto it = variables_.find(std::to_string(i));
      if (it == variables_.end()) break;
      context = context || context_values_.contains(it->first);
      out.push_back(it->second);
    }
    return out;
  }
  context = context_values_.contains(target);
  if (auto it = arrays_.find(target); it != arrays_.end()) return it->second;
  if (auto it = variables_.find(target); it != variables_.end()) return std::vector{it->second};
  return std::nullopt;
}

std::optional<std::string> Lower::expansion_value(std::string_view t, bool& guessed) {
  if (!t.starts_with("${") || !t.ends_with("}") || t.size() < 4) return std::nullopt;
  const auto read = parameter::read(t.substr(2, t.size() - 3));
  // ${!prefix*} names the environment's variables too, which are not known here.
  if (!read || read->op == "*") return std::nullopt;
  parameter::Expansion e = *read;
  std::string name = referenced(e.name);
  if (e.indirect) {
    if (e.has_subscript) return std::nullopt;  // the array's indices
    bool ignored = false;
    const std::optional<std::string> target = simple_value(name, ignored);
    if (!target || context_values_.contains(name) || !is_variable_name(*target)) {
      return std::nullopt;
    }
    name = referenced(*target);
  }
  if (pattern_values_.contains(name)) ++pattern_uses_;

  // The value, as far as it is known: a scalar, an array element or all elements joined (as
  // an unquoted expansion, which field splitting then cuts), positional parameters.
  std::optional<std::string> value;
  bool known = false;    // the variable's state is known (value empty: unset)
  bool context = false;  // the value holds the request's own $HOME, $PWD or $USER
  const auto array = arrays_.find(name);
  if (array != arrays_.end()) {
    known = true;
    const std::vector<std::string>& elements = array->second;
    if (!e.has_subscript || e.subscript == "0") {
      if (!elements.empty()) value = elements.front();
    } else if (e.subscript == "@" || e.subscript == "*") {
      if (e.length) return std::to_string(elements.size());
      value = join(elements, " ");
    } else if (is_number(e.subscript) && e.subscript.size() < 6) {
      const auto index = static_cast<std::size_t>(std::stoul(std::string(e.subscript)));
      if (index < elements.size()) value = elements[index];
    } else {
      return std::nullopt;
    }
  } else if (auto it = variables_.find(name); it != variables_.end()) {
    if (e.has_subscript && e.subscript != "0" && e.subscript != "@" && e.subscript != "*") {
      return std::nullopt;
    }
    known = true;
    value = it->second;
    context = context_values_.contains(name);
  } else if ((name == "@" || name == "*") && !e.has_subscript) {
    bool ignored = false;
    value = simple_value(name, ignored);
    known = value.has_value();
  } else if (is_context_name(name) && !e.has_subscript) {
    value = "$" + name;
    context = true;
  }

  if (!known && !context) {
    // Unknown: judged by its default, which is what runs when the variable is not set.
    if (e.op == "-" || e.op == ":-" || e.op == "=" || e.op == ":=") {
      guessed = true;
      return parameter::apply(e, std::nullopt);
    }
    return std::nullopt;
  }
  if (context) {
    // The value is known only where the action runs. Operators that need it are written out
    // on the context's own variable, which the path checks expand with its real value.
    if (!parameter::uses_value(e)) {
      if (e.op.back() == '+') return parameter::apply(e, *value);
      guessed = true;
      return value;
    }
    guessed = true;
    if (e.op.empty() || keeps_value(e)) {
      if (e.length) return std::nullopt;
      return value;
    }
    const std::string_view lone = lone_context(*value);
    if (lone.empty()) return std::nullopt;
    // Quoting transforms write the value between single quotes, which a command string
    // (eval, sh -c) takes away again.
    if (e.op == "@" && (e.word == "Q" || e.word == "K" || e.word == "k")) {
      return "'" + *value + "'";
    }
    return "${" + std::string(e.length ? "#" : "") + std::string(lone) + std::string(e.op) +
           std::string(e.word) + "}";
  }
  std::optional<std::string> result = parameter::apply(e, value);
  if (result && (e.op == "=" || e.op == ":=") && result != value && !e.has_subscript) {
    forget(name);
    variables_.insert_or_assign(name, *result);
  }
  return result;
}

}  // namespace kestrove_core::shell::lower
