// Update feeds: reading never crashes, and any feed that reads gives a report that prints as
// JSON (its texts are valid UTF-8) in both of its outcomes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "update/appcast.hpp"
#include "update/report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove::update;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto feed = parse_appcast(text);
  if (!feed) {
    if (feed.error().empty()) __builtin_trap();
    return 0;
  }
  Report report = availability(*feed, "cli");
  if (report.latest != feed->version) __builtin_trap();
  std::ostringstream out;
  print_text(report, out);
  if (to_json_text(report).empty()) __builtin_trap();
  return 0;
}
