// The phone bridge reads the relay client's pairing record and a polling interval from the
// environment. Any input must be refused or read without a crash; a record that reads as
// paired must be a JSON object naming its owner, and an interval is never negative.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/text/visible.hpp"
#include "talk/alerts.hpp"
#include "talk/talk.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto paired = kestrove::talk::parse_paired(text)) {
    auto value = kestrove_core::json::parse_strict(text);
    check(value && value->is_object() && (*value)["owner"].get<std::string>() == paired->owner);
  }
  const std::string value(text.substr(0, text.find('\0')));
  check(kestrove::talk::poll_interval(value.c_str()).count() >= 0);
  // The phone's texts are cut by the one display function, start and end kept.
  (void)kestrove_core::text::visible(text, size % 7);
  (void)kestrove_core::text::visible(text, size % 61,
                                     kestrove_core::text::ByteSpan{size % 13, size % 5});
  return 0;
}
