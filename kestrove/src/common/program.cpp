/*
 * Finds the running binary and resolves its path with realpath, reporting which of the two steps
 * failed together with the system's reason.
 */
#include "common/program.hpp"

#include <stdlib.h>

#include <cerrno>

#include "kestrove_platform/current_exe.hpp"

namespace kestrove {

tl::expected<std::string, ErrorChain> current_program() {
  auto exe = kestrove_platform::current_exe();
  if (!exe) {
    return tl::unexpected(
        ErrorChain::system(exe.error()).context("cannot locate the current kestrove binary"));
  }
  // With a null buffer realpath allocates the result itself, so it must be copied into the string
  // and then freed here.
  char* resolved = ::realpath(exe->c_str(), nullptr);
  if (!resolved) {
    return tl::unexpected(ErrorChain::system("cannot resolve the current kestrove binary", errno));
  }
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

}  // namespace kestrove
