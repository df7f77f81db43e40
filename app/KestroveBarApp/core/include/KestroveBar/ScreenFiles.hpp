#pragma once
// The screens folder shared with the dashboard: where each file lives, how an event's
// screenshot is named (so the dashboard finds it), taking a screenshot with scaled JPEG copies
// put in place by rename, the folder's small JSON files, and the bound on screenshots. The
// folder is private to the user (0700) and every file in it, temporaries included, is 0600.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/ProcessRunner.hpp"
#include "KestroveProtocol/RecorderTimeline.hpp"

namespace KestroveBar::ScreenFiles {

inline constexpr std::size_t kKeep = 400;

struct Target {
  std::string path;
  int size = 0;     // longest side in pixels
  int quality = 0;  // JPEG quality
};

// The 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);
// unix + "-" + the summary's hash in 16 lower-case hexadecimal digits.
std::string key(const KestroveProtocol::RecorderEvent& event);

// ~/.local/state/tessiva/kestrove/screens under the app's one home.
std::string folder(const KestroveProtocol::Env& env);

// Makes `path` (and missing parents) and narrows it to 0700 when it is a folder of ours.
void ensureFolder(const std::string& path);

// The event's screenshot (small or large) when the file exists now.
std::optional<std::string> url(const std::string& folder,
                               const KestroveProtocol::RecorderEvent& event, bool small);

// Runs `argv` (a program found by name) with its output dropped; true on exit status 0.
bool run(const KestroveProtocol::ProcessRunner& runner, const std::vector<std::string>& argv);

// One screenshot of the main display with one scaled JPEG copy per target; true when the
// screenshot was taken. Blocks.
bool capture(
    const std::string& folder, const std::vector<Target>& targets,
    const KestroveProtocol::ProcessRunner& runner = KestroveProtocol::defaultProcessRunner());

// Writes the object atomically as compact JSON, mode 0600; errors are not reported.
void writeJSON(const std::string& path, const KestroveProtocol::Json& object);

// Keeps the 400 newest screenshots ("*.jpg" but "live.jpg" and dot files).
void prune(const std::string& folder);

}  // namespace KestroveBar::ScreenFiles
