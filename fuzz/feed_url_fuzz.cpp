// Feed and download addresses: the check never crashes, and whatever it lets through is an
// https address naming one of the release hosts (no user information before it), or a file
// address while a feed base is set.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "online/build_settings.hpp"
#include "online/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove::online;
  std::string_view url(reinterpret_cast<const char*>(data), size);
  for (bool local_feed : {false, true}) {
    auto ok = check_feed_url(url, local_feed);
    if (!ok) {
      if (ok.error().message().empty()) __builtin_trap();
      continue;
    }
    if (local_feed && url.starts_with("file://")) continue;
    if (!url.starts_with("https://")) __builtin_trap();
    std::string_view rest = url.substr(8);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) __builtin_trap();
    std::string_view host = authority.substr(0, authority.find(':'));
    bool allowed = false;
    for (std::string_view h : kReleaseHosts) allowed = allowed || h == host;
    if (!allowed) __builtin_trap();
  }
  return 0;
}
