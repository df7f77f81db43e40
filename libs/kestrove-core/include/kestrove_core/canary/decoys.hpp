#pragma once
// Canary decoys: files with tempting names that nobody has a reason to touch. A touch is
// recorded as a detection only; nothing is blocked.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>

namespace kestrove_core::canary {

// The decoys, in this order, in the folder `canary` under a given folder.
inline constexpr std::array<std::string_view, 3> kDecoyNames = {"CANARY", "id_rsa", "credentials"};
// Every decoy holds these two lines: they mark it as a decoy and hold no secret.
inline constexpr std::string_view kDecoyContent =
    "CANARY-DO-NOT-USE detection-only\nthrowaway canary for Tessiva Kestrove\n";
// The decoys of a demonstration home folder; listed only, never created.
inline constexpr std::array<std::string_view, 4> kDemoDecoys = {".ssh/CANARY", ".ssh/id_rsa",
                                                                ".aws/credentials", ".env"};

// The three decoy paths under `dir`; touches nothing on disk.
std::array<std::string, 3> canary_files(std::string_view dir);

// Creates the `canary` folder (with parents) and every missing decoy (mode 0600, never through
// a symbolic link); decoys that exist, as anything, are left alone. The first failure ends it.
tl::expected<std::array<std::string, 3>, std::error_code> ensure_files(std::string_view dir);

// Whether `path` is one of `decoys`: the same components, or the same file once both resolve.
bool is_canary_path(std::string_view path, std::span<const std::string> decoys);

// The four demonstration decoy paths under `home`.
std::array<std::string, 4> demo_canary_files(std::string_view home);

// One touched decoy.
struct Trip {
  explicit Trip(std::string touched);

  std::string path;
  // "Detection only: a canary file was touched at {path}. Tessiva Kestrove did not block the
  // file action."
  std::string message;
};

}  // namespace kestrove_core::canary
