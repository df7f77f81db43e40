#pragma once
// What the dashboard answers to one request: the local routes (guarded by the Host, the Origin
// and the token) and, under "/l/", the share routes (guarded by the link id and encryption).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "dashboard/request.hpp"

namespace kestrove::dashboard {

// One answer; the server writes its head and body, then closes.
struct Answer {
  std::string status;  // "200 OK", "404 Not Found", …
  std::string content_type;
  std::string body;
  bool operator==(const Answer&) const = default;
};

// What every connection's thread gets its own copy of.
struct Context {
  std::string home;
  std::uint16_t port = 0;
  std::string token;
};

// The answer to `request`; none when the connection is to be closed unanswered (the timeline,
// its JSON or its encryption failed, or a background thread could not be started).
std::optional<Answer> route(const Request& request, const Context& context);

// The share routes: `rest` is the route after "/l/".
std::optional<Answer> share_route(std::string_view method, std::string_view rest,
                                  const Context& context);

// The page in "local" mode with the token, or in "shared" mode without one.
std::string page_for(bool local, std::string_view token);

Answer text_answer(std::string status, std::string body);
Answer json_answer(std::string body);

}  // namespace kestrove::dashboard
