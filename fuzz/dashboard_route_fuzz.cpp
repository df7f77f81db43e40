// Routing what the tunnel forwards: any request that parses gets an answer or a clean close,
// and only the answers the server knows. The home does not exist and the token is not
// guessable, so no route that changes files can be reached.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "dashboard/request.hpp"
#include "dashboard/routes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove::dashboard;
  static const std::set<std::string> statuses = {"200 OK", "401 Unauthorized", "403 Forbidden",
                                                 "404 Not Found", "405 Method Not Allowed"};
  auto request = parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  static const Context context{"/nonexistent/kestrove-fuzz-home", 8791, std::string(48, 'f'),
                               nullptr};
  auto answer = route(*request, context);
  if (answer && !statuses.count(answer->status)) __builtin_trap();
  if (answer && answer->status != "200 OK" && answer->content_type != "text/plain")
    __builtin_trap();
  return 0;
}
