#pragma once
// Where the audit folder is. The same folder holds the stop flag and the decoy state.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace kestrove_audit::paths {

struct PathError {
  enum class Kind { MissingHome };
  Kind kind = Kind::MissingHome;
  // "cannot locate the audit log because HOME is not set"
  std::string message() const;
};

// The folder provider's interface.
class Paths {
 public:
  virtual ~Paths() = default;
  virtual tl::expected<std::filesystem::path, PathError> directory() const = 0;
};

// The folder rule's inputs, as raw bytes; a variable set to the empty text counts as set.
class PlatformPaths : public Paths {
 public:
  std::optional<std::string> home;            // HOME
  std::optional<std::string> xdg_state_home;  // XDG_STATE_HOME (held, not used by the rule)
  std::optional<std::string> state_dir;       // KESTROVE_STATE_DIR

  PlatformPaths() = default;
  PlatformPaths(std::optional<std::string> home, std::optional<std::string> xdg_state_home,
                std::optional<std::string> state_dir);

  static PlatformPaths from_env();

  // KESTROVE_STATE_DIR exactly as set; else HOME/Library/Logs/Tessiva/kestrove; else MissingHome.
  tl::expected<std::filesystem::path, PathError> directory() const override;
};

}  // namespace kestrove_audit::paths
