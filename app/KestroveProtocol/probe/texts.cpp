/*
 * Two read-only commands that print the app's texts and a short summary of a saved timeline.
 * Results go to standard output and errors to standard error; wrong arguments return 2, and only
 * timeline can return 1, for a file that cannot be read or decoded.
 */
#include "texts.hpp"

#include <iostream>

#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveProtocol/RecorderTimeline.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/paths/files.hpp"

namespace kp = KestroveProtocol;

namespace probe {

int strings(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "--markdown") {
    std::cerr << "usage: kestrove-protocol-probe strings --markdown\n";
    return 2;
  }
  std::cout << kp::UIStrings::markdownDocument();
  return 0;
}

int timeline(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: kestrove-protocol-probe timeline FILE\n";
    return 2;
  }
  auto data = kestrove_core::paths::read_regular_file(args[0]);
  if (!data) {
    std::cerr << "error " << args[0] << ": cannot read: " << data.error().message() << '\n';
    return 1;
  }
  auto timeline = kp::RecorderTimeline::decode(*data);
  if (!timeline) {
    std::cerr << "error " << args[0] << ": " << timeline.error().description() << '\n';
    return 1;
  }
  auto rows = timeline->rows();
  std::cout << "rows " << rows.size() << '\n';
  // A timeline without rows is no error: it prints "rows 0" and returns 0, and front() needs at
  // least one row.
  if (!rows.empty()) std::cout << "first " << rows.front().id() << '\n';
  return 0;
}

}  // namespace probe
