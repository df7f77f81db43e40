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

// Why a path must not be saved or written back, or none when it may: relative paths, ".."
// components, NUL bytes, the root, the home folder itself and anything inside the store.
// `home` and `store` are absolute normalised folders, or empty when there are none.
std::optional<std::string> refusal(std::string_view path, std::string_view home,
                                   std::string_view store);

}  // namespace kestrove::undo::path
