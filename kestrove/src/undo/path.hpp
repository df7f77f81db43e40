#pragma once
// Lexical path checks shared by capture and restore: no disk access, no links resolved.

#include <optional>
#include <string>
#include <string_view>

namespace kestrove::undo::path {

// An absolute path with "." dropped and each ".." taking away the component before it
// (".." at the root stays at the root). A relative path is taken against `base` first.
std::string normalize(std::string_view path, std::string_view base = "/");

// True when `path` is `folder` or lies inside it, comparing whole components.
bool within(std::string_view path, std::string_view folder);

// The folder holding `path` (normalised form), or none for the root.
std::optional<std::string> parent(std::string_view path);

// The folders that are never saved or written back: the home folder as a whole and the
// undo store with everything in it. Both absolute and normalised, empty when there is none.
struct Fence {
  std::string home;
  std::string store;
};
// From HOME and the store folder as named (a relative store is taken against the process's
// working folder).
Fence fence(const std::optional<std::string>& home, const std::optional<std::string>& store);

// Why a path must not be saved or written back, or none when it may: relative paths, ".."
// components, NUL bytes, the root, and what the fence keeps out.
std::optional<std::string> refusal(std::string_view path, const Fence& fence);

}  // namespace kestrove::undo::path
