#pragma once
// The automation harness's two files: the command file a script writes and the app takes
// every second, and the status file the app rewrites every second.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveBar {

// The commands of a command file's text: split at every line-break character (LF, CR, VT, FF,
// NEL, LINE and PARAGRAPH SEPARATOR), each piece trimmed of white space at both ends, empty
// pieces dropped. A line holding bytes that are not UTF-8 is dropped and counted, so one bad
// byte cannot keep every later command from running.
struct CommandLines {
  std::vector<std::string> commands;
  std::size_t damaged = 0;
};
CommandLines readCommands(std::string_view text);
// The commands alone.
std::vector<std::string> splitCommands(std::string_view text);

// Takes commands out of the command file so that each written command runs exactly once,
// also while a script keeps appending. Only a regular file (not followed through a link)
// owned by this user and writable by nobody else is taken: anyone who could write it could
// answer approval requests.
class CommandFileTaker {
 public:
  explicit CommandFileTaker(std::string path);
  ~CommandFileTaker();
  CommandFileTaker(const CommandFileTaker&) = delete;
  CommandFileTaker& operator=(const CommandFileTaker&) = delete;

  // The file is left alone while it holds no line (commands or damaged ones). Otherwise it is
  // renamed aside and read there; the aside copy is read again on the next calls (for a writer
  // that opened the file before the rename) and removed on the first call that finds nobody
  // holding it open for writing. `damaged` counts the lines dropped.
  CommandLines take();

  // The name the file is moved to while it is taken.
  const std::string& asidePath() const { return aside_; }

 private:
  CommandLines finishAside();

  std::string path_;
  std::string aside_;
  std::optional<off_t> asideOffset_;  // set while an aside copy waits for its last read
};

// The status file's fields.
struct HarnessStatus {
  bool connected = false;
  bool paused = false;
  std::size_t pending = 0;
  std::size_t feed = 0;
  std::string icon;
  std::string title;
  bool starting = false;
  std::optional<std::string> doctorError;
  std::optional<std::string> setupError;
};

KestroveProtocol::Json statusJson(const HarnessStatus& status);

}  // namespace KestroveBar
