#include "undo/path.hpp"

namespace kestrove::undo::path {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

std::string normalize(std::string_view path, std::string_view base) {
  std::vector<std::string_view> parts;
  auto add = [&parts](std::string_view text) {
    for (std::string_view c : components(text)) {
      if (c == ".") continue;
      if (c == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(c);
    }
  };
  if (!path.starts_with('/')) add(base);
  add(path);
  std::string out;
  for (std::string_view c : parts) {
    out += '/';
    out += c;
  }
  return out.empty() ? "/" : out;
}

bool within(std::string_view path, std::string_view folder) {
  auto p = components(path);
  auto f = components(folder);
  if (f.size() > p.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (p[i] != f[i]) return false;
  }
  return true;
}

std::string_view last_component(std::string_view path) {
  auto parts = components(path);
  return parts.empty() ? std::string_view{} : parts.back();
}

std::optional<std::string> parent(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    out += '/';
    out += parts[i];
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> refusal(std::string_view path, std::string_view home,
                                   std::string_view store) {
  if (path.find('\0') != std::string_view::npos) return "the path holds a NUL byte";
  if (!path.starts_with('/')) return "not an absolute path";
  auto parts = components(path);
  for (std::string_view c : parts) {
    if (c == "..") return "the path goes up with ..";
  }
  std::size_t real = 0;
  for (std::string_view c : parts) real += c != ".";
  if (real == 0) return "the root folder is never touched";
  if (!home.empty() && components(normalize(path)) == components(home)) {
    return "the home folder itself is never touched";
  }
  if (!store.empty() && within(normalize(path), store))
    return "the path lies inside the undo store";
  return std::nullopt;
}

}  // namespace kestrove::undo::path
