#pragma once
// What the dashboard answers to one request: the local routes (guarded by the Host, the Origin
// and the token) and, under "/l/", the share routes (guarded by the link id and encryption).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "dashboard/request.hpp"
#include "dashboard/timeline_cache.hpp"

namespace kestrove::dashboard {

// One answer; the server writes its head and body, then closes.
struct Answer {
  std::string status;  // "200 OK", "404 Not Found", …
  std::string content_type;
  std::string body;
  SharedText shared_body;  // sent in place of `body` when set: a text many answers share
  bool operator==(const Answer&) const = default;

  std::string_view content() const { return shared_body ? *shared_body : body; }
};

// The timeline texts the server builds once and shares between requests: the owner's (5000
// records of each log, screenshot addresses) and the share links' (2000, small pictures inline).
struct Timelines {
  explicit Timelines(const std::string& home);
  TimelineCache local;
  TimelineCache shared;
};

// What every request is answered with.
struct Context {
  std::string home;
  std::uint16_t port = 0;
  std::string token;
  std::shared_ptr<Timelines> timelines;  // null: every request builds its own
};

// The compact timeline text of `limit` records with the owner's or a share link's screenshots;
// none when the build or its JSON fails. Built from the files, never from a cache.
std::optional<std::string> timeline_text(const std::string& home, std::size_t limit, bool owner);
// The same through the context's caches, when it has them.
SharedText local_timeline_text(const Context& context);
SharedText shared_timeline_text(const Context& context);

// The answer to `request`; none when the connection is to be closed unanswered (the timeline,
// its JSON or its encryption failed, or a background thread could not be started).
std::optional<Answer> route(const Request& request, const Context& context);

// The share routes: `rest` is the route after "/l/".
std::optional<Answer> share_route(std::string_view method, std::string_view rest,
                                  const Context& context);

// The page in "local" or "shared" mode. It never carries the token: anyone on the machine can
// fetch it, while only the owner holds the address whose fragment carries the token.
std::string page_for(bool local);

Answer text_answer(std::string status, std::string body);
Answer json_answer(std::string body);

}  // namespace kestrove::dashboard
