// Release version texts: reading never crashes, the order is a strict one (never both ways,
// never a version newer than itself), and a parsed version written back reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "online/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove::online;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\n');
  std::string_view a = input.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  if (is_newer(a, a)) __builtin_trap();
  if (is_newer(a, b) && is_newer(b, a)) __builtin_trap();
  auto v = parse_version(a);
  if (!v) return 0;
  if (compare(*v, *v) != 0) __builtin_trap();
  std::string written =
      std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
  if (!v->release) written += "-" + v->pre;
  auto again = parse_version(written);
  // A pre-release text that ends in white space loses it to the trim; nothing else may change.
  if (!again || again->major != v->major || again->minor != v->minor || again->patch != v->patch ||
      again->release != v->release || !v->pre.starts_with(again->pre)) {
    __builtin_trap();
  }
  return 0;
}
