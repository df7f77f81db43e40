#pragma once

#include <string>

namespace kestrove_core::paths {

// Failure of path expansion or of compiling path globs.
struct PathError {
  enum class Kind {
    UnknownUser,  // `subject`: the user name after "~"
    Glob,         // `subject`: the pattern as the caller gave it (or "<glob set>");
                  // `detail`: the glob compiler's message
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

  // The message shown to users.
  std::string to_string() const;
  bool operator==(const PathError&) const = default;
};

}  // namespace kestrove_core::paths
