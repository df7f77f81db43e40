#include "cli/entry.hpp"

#include <cstdio>
#include <cstring>

namespace kestrove::cli::entry {

int main(int argc, char** argv) {
  // The command tree comes with the command-line front end; until then only the version.
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("kestrove %s\n", kVersion);
    return 0;
  }
  std::fprintf(stderr, "error: no commands are available in this build\n");
  return 2;
}

}  // namespace kestrove::cli::entry
