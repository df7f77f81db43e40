#pragma once
// `kestrove recorder`: show and change recorder.json, or run the recorder in the foreground.

#include <optional>
#include <string>

namespace kestrove::recorder {

// status (default), on, off, add FOLDER, remove FOLDER; the exit status.
int cli(const std::string& action, const std::optional<std::string>& folder, bool json);

// `recorder run`: the main loop on this thread, in the role KESTROVE_RECORDER_ROLE gives.
int run_cli();

}  // namespace kestrove::recorder
