// The app's readers of the files the dashboard writes in the screens folder: the owner's
// switches, a viewer's ask and a grant. Any bytes give a value or a refusal, never a crash;
// a grant made from an ask never runs past ten minutes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KestroveBar/ScreenModel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace KestroveBar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parseScreenSettings(text);
  (void)parseGrantUntil(text);
  constexpr std::int64_t now = 1773144000;
  if (auto ask = parseLiveAsk(text)) {
    if (grantUntil(ask->until, now) > now + ScreenModel::kLiveLength) __builtin_trap();
  }
  return 0;
}
