// A repository's HEAD file and a ".git" file, as the hook reads them to learn the branch a
// force push pushes: never crashes, and a branch or folder it gives is one line of text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/engine/push.hpp"

namespace push = kestrove_core::engine::push;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto branch = push::branch_of_head(input)) {
    if (branch->empty() || branch->find('\n') != std::string::npos) __builtin_trap();
  }
  if (auto dir = push::gitdir_of_file(input, "/base")) {
    if (dir->empty() || dir->find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
