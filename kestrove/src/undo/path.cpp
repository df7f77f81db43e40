/*
 * Decides from the text of a path alone whether it may be saved or restored. normalize gives the
 * common form that the other checks compare, fence prepares the home and store folders in that
 * form once, and refusal tests a path against them.
 */
#include "undo/path.hpp"

#include <filesystem>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/context.hpp"

namespace kestrove::undo::path {

namespace core = kestrove_core::paths;

// The base is itself anchored at the root first: normalize("b/../c", "a") gives "/a/c".
std::string normalize(std::string_view path, std::string_view base) {
  return core::lexical_normalize(core::join(core::join("/", base), path));
}

// Compares component by component, so "/a/bc" does not lie within "/a/b". Nothing is normalised
// here; callers pass paths already in that form.
bool within(std::string_view path, std::string_view folder) {
  auto p = core::split(path);
  auto f = core::split(folder);
  if (p.absolute != f.absolute || f.parts.size() > p.parts.size()) return false;
  for (std::size_t i = 0; i < f.parts.size(); ++i) {
    if (p.parts[i] != f.parts[i]) return false;
  }
  return true;
}

std::optional<std::string> parent(std::string_view path) {
  std::string normal = normalize(path);
  if (normal == "/") return std::nullopt;
  std::size_t slash = normal.find_last_of('/');
  // For "/a" the last slash is at 0 and the folder is "/", which a plain substr would turn into an
  // empty string. For "/a/b" it is at 2, giving "/a".
  return slash == 0 ? std::string("/") : normal.substr(0, slash);
}

Fence fence(const std::optional<std::string>& home, const std::optional<std::string>& store) {
  Fence out;
  if (home) out.home = normalize(*home);
  if (store) {
    std::error_code ec;
    // The working folder is read here once, so a later change of it does not move the fence. If it
    // cannot be read, a relative store is taken against the root.
    std::string cwd = std::filesystem::current_path(ec).string();
    out.store = normalize(*store, ec ? "/" : cwd);
  }
  return out;
}

std::optional<std::string> refusal(std::string_view path, const Fence& fence) {
  if (path.find('\0') != std::string_view::npos) return "the path holds a NUL byte";
  if (!path.starts_with('/')) return "not an absolute path";
  // Has to look at the path as given: normalising would turn "/a/../b" into "/b" and hide the step
  // up.
  for (std::string_view part : core::split(path).parts) {
    if (part == "..") return "the path goes up with ..";
  }
  std::string normal = normalize(path);
  if (normal == "/") return "the root folder is never touched";
  // Only the home folder itself is refused, not what lies in it, whereas the store below is
  // refused with all its contents.
  if (!fence.home.empty() && core::same_path(normal, fence.home)) {
    return "the home folder itself is never touched";
  }
  if (!fence.store.empty() && within(normal, fence.store)) {
    return "the path lies inside the undo store";
  }
  return std::nullopt;
}

}  // namespace kestrove::undo::path
