// The harness's command-file reader: any bytes give commands that are not empty, hold no line
// break and have no blank at either end, and reading them again as a file gives them back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KestroveBar/HarnessFiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto commands = KestroveBar::splitCommands(text);
  std::string again;
  for (const auto& c : commands) {
    if (c.empty() || c.find_first_of("\n\r\v\f") != std::string::npos) __builtin_trap();
    if (c.front() == ' ' || c.front() == '\t' || c.back() == ' ' || c.back() == '\t') {
      __builtin_trap();
    }
    again += c + "\n";
  }
  if (KestroveBar::splitCommands(again) != commands) __builtin_trap();
  return 0;
}
