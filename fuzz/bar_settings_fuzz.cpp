// The app's settings and pause readers: any bytes give the defaults or values read from an
// object, never a crash; a pause end, when read, lies after the reading moment.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KestroveBar/AppFiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const KestroveProtocol::NoticePolicy defaults{false, 1320, 480, ""};
  if (auto object = KestroveBar::parseJsonObject(text)) {
    auto notice = KestroveBar::noticePolicyFrom(*object, defaults);
    // What was read formats and parses without a crash.
    (void)KestroveProtocol::NoticePolicy::parseClock(
        KestroveProtocol::NoticePolicy::formatClock(notice.quietStartMinutes));
  }
  auto now = KestroveProtocol::fromUnixSeconds(1773144000);
  if (auto until = KestroveBar::parsePause(text, now); until && *until <= now) __builtin_trap();
  return 0;
}
