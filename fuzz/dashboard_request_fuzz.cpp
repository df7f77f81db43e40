// Dashboard requests arrive from the tunnel too: the reader never crashes, never keeps a line
// over the bound, gives the same result however the bytes are split into reads, and
// percent_decode always gives valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dashboard/request.hpp"
#include "kestrove_core/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove::dashboard;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto whole = parse_request(bytes);
  // The same bytes, fed a few at a time.
  std::string_view rest = bytes;
  std::size_t step = 1 + (size % 7);
  ReadSome trickle = [&](char* buffer, std::size_t room) -> tl::expected<std::size_t, std::string> {
    std::size_t n = std::min({room, step, rest.size()});
    std::memcpy(buffer, rest.data(), n);
    rest.remove_prefix(n);
    return n;
  };
  auto split = read_request(trickle);
  if (whole.has_value() != split.has_value()) __builtin_trap();
  if (whole) {
    if (whole->method != split->method || whole->path != split->path ||
        whole->host != split->host || whole->origin != split->origin ||
        whole->token != split->token) {
      __builtin_trap();
    }
    if (whole->path.size() > kMaxLineBytes || whole->host.size() > kMaxLineBytes) __builtin_trap();
    if (!kestrove_core::text::is_utf8(whole->path)) __builtin_trap();
    (void)query_value(whole->query(), "value", "");
  } else if (whole.error().empty()) {
    __builtin_trap();
  }

  std::string decoded = percent_decode(bytes);
  if (!kestrove_core::text::is_utf8(decoded)) __builtin_trap();
  return 0;
}
