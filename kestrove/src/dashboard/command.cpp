#include "dashboard/command.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dashboard/timeline.hpp"

namespace kestrove::dashboard {

int print_json() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    std::fputs("error: HOME is not set\n", stderr);
    return 1;
  }
  auto built = timeline(5000);
  if (!built) {
    std::fprintf(stderr, "error: %s\n", built.error().c_str());
    return 1;
  }
  std::string text = pretty(*built) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("error: could not write the timeline\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace kestrove::dashboard
