#pragma once

#include <string>

namespace kestrove_core::paths {

// Failure of path expansion, of resolving links, or of compiling path globs.
struct PathError {
  enum class Kind {
    UnknownUser,  // `subject`: the user name after "~"
    Glob,         // `subject`: the pattern as the caller gave it (or "<glob set>");
                  // `detail`: the glob compiler's message
    LinkLoop,     // `subject`: the path whose symbolic links go round (or too deep)
  };
  Kind kind = Kind::UnknownUser;
  std::string subject;
  std::string detail;

  static PathError unknown_user(std::string name) {
    return {Kind::UnknownUser, std::move(name), {}};
  }
  static PathError glob(std::string pattern, std::string message) {
    return {Kind::Glob, std::move(pattern), std::move(message)};
  }

  static PathError link_loop(std::string path) { return {Kind::LinkLoop, std::move(path), {}}; }

  // The message shown to users.
  std::string to_string() const;
  bool operator==(const PathError&) const = default;
};

}  // namespace kestrove_core::paths
