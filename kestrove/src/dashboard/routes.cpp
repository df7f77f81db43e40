/*
 * Turns one parsed request into an answer, or into nothing when the connection is to be closed
 * without one. Share paths branch off first; everything else has to pass the Host check, then the
 * Origin check, and the routes that read the timeline or change something also need the token
 * header. Timeline texts come from the two caches in the context, or are built per request when it
 * has none. Actions and undos clear both caches, so the next timeline shows their effect. A failed
 * action or undo is still answered with status 200, its reason in the JSON.
 */
#include "dashboard/routes.hpp"

#include <functional>
#include <map>

#include "activity/alerts.hpp"
#include "activity/command.hpp"
#include "activity/rules.hpp"
#include "activity/undo.hpp"
#include "common/desktop_words.hpp"
#include "dashboard/page.hpp"
#include "kestrove_core/json/write.hpp"
#include "screens/screens.hpp"
#include "share/share_links.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::dashboard {
namespace {

using kestrove_core::json::Json;

Answer not_found() { return text_answer("404 Not Found", "Not found."); }

// A caller tells failure by the "error" key, not by the status, which json_answer sets to 200.
Answer json_error(const ErrorChain& error) {
  Json out = Json::object();
  out["error"] = error.full();
  return json_answer(kestrove_core::json::to_compact(out));
}

// The compact JSON of `value`; none when it cannot be written (text that is not UTF-8).
std::optional<std::string> compact(const Json& value) {
  try {
    return kestrove_core::json::to_compact(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool own_host(const Request& request, std::uint16_t port) {
  std::string p = std::to_string(port);
  return request.host == "127.0.0.1:" + p || request.host == "localhost:" + p;
}

bool own_origin(const Request& request, std::uint16_t port) {
  // Browsers leave Origin out when a person simply opens the address, so its absence passes; one
  // that is present must match, and "null" does not.
  if (!request.origin) return true;
  std::string p = std::to_string(port);
  return *request.origin == "http://127.0.0.1:" + p || *request.origin == "http://localhost:" + p;
}

// "t=" and the token as one "&"-separated piece of the query, undecoded.
bool query_token(std::string_view query, std::string_view token) {
  // Looks at every piece rather than stopping at a match, so with a repeated "t" it is enough that
  // one of them holds the token.
  bool found = false;
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.starts_with("t=")) found |= same_secret(token, piece.substr(2));
    if (amp == std::string_view::npos) return found;
    query.remove_prefix(amp + 1);
  }
}

using Action = std::function<tl::expected<void, ErrorChain>(
    const std::string& home, const std::string& value, const std::string& kind)>;

// Built on the first call and then shared; the language makes that happen once even with several
// threads calling. The wrappers around lock, block and clear_logs drop the value of a success so
// that each entry fits Action.
const std::map<std::string_view, Action>& actions() {
  static const std::map<std::string_view, Action> table = {
      {"lock",
       [](auto& home, auto& value, auto&) -> tl::expected<void, ErrorChain> {
         auto locked = activity::lock(home, value);
         if (!locked) return tl::unexpected(locked.error());
         return {};
       }},
      {"unlock", [](auto& home, auto& value, auto&) { return activity::unlock(home, value); }},
      {"block",
       [](auto& home, auto& value, auto&) -> tl::expected<void, ErrorChain> {
         auto key = activity::block(home, value);
         if (!key) return tl::unexpected(key.error());
         return {};
       }},
      {"unblock", [](auto& home, auto& value, auto&) { return activity::unblock(home, value); }},
      {"alert",
       [](auto& home, auto& value, auto& kind) { return activity::alert(home, kind, value); }},
      {"unalert",
       [](auto& home, auto& value, auto& kind) { return activity::unalert(home, kind, value); }},
      {"clear",
       [](auto& home, auto&, auto&) -> tl::expected<void, ErrorChain> {
         auto cleared = activity::clear_logs(home);
         if (!cleared) return tl::unexpected(cleared.error());
         return {};
       }},
  };
  return table;
}

// The dashboard has just changed what the timelines show (an undo, a lock, a cleared log):
// the next request builds them afresh rather than waiting for the files' fingerprint.
void timelines_changed(const Context& context) {
  if (!context.timelines) return;
  context.timelines->local.clear();
  context.timelines->shared.clear();
}

std::optional<Answer> act(std::string_view name, std::string_view query, const Context& context) {
  auto found = actions().find(name);
  if (found == actions().end()) return json_error(ErrorChain::text("unknown action"));
  std::string value = query_value(query, "value", "");
  std::string kind = query_value(query, "kind", "path");
  auto done = found->second(context.home, value, kind);
  // Comes before the result is checked, so a failed action drops the cached timelines too.
  timelines_changed(context);
  if (!done) return json_error(done.error());
  return json_answer(R"({"ok":true})");
}

std::optional<Answer> local_timeline(const Context& context) {
  auto text = local_timeline_text(context);
  if (!text) return std::nullopt;
  // The text goes into shared_body and body stays empty, so requests can share one cached string
  // instead of each copying it.
  return Answer{"200 OK", "application/json", "", std::move(text)};
}

SharedText cached_or_built(const Context& context, TimelineCache* cache, std::size_t limit,
                           bool owner) {
  if (cache) return cache->get();
  auto text = timeline_text(context.home, limit, owner);
  if (!text) return nullptr;
  return std::make_shared<const std::string>(std::move(*text));
}

}  // namespace

// The lambdas copy home because they outlive the constructor's argument. The limits 5000 and 2000
// are repeated in local_timeline_text and shared_timeline_text for contexts without caches; change
// them together, or the two ways give different timelines.
Timelines::Timelines(const std::string& home)
    : local({[home] { return timeline_sources(home); },
             [home] { return timeline_text(home, 5000, true); }}),
      shared({[home] { return timeline_sources(home); },
              [home] { return timeline_text(home, 2000, false); }}) {}

std::optional<std::string> timeline_text(const std::string& home, std::size_t limit, bool owner) {
  Json value;
  {
    // The inner scope frees the built timeline once it is converted, so its records are not held
    // in memory while screenshots are attached and the text is written.
    auto built = timeline(limit);
    if (!built) return std::nullopt;
    value = to_json(*built);
  }
  screens::attach(home, value, owner);
  return compact(value);
}

SharedText local_timeline_text(const Context& context) {
  return cached_or_built(context, context.timelines ? &context.timelines->local : nullptr, 5000,
                         true);
}

SharedText shared_timeline_text(const Context& context) {
  return cached_or_built(context, context.timelines ? &context.timelines->shared : nullptr, 2000,
                         false);
}

Answer text_answer(std::string status, std::string body) {
  return Answer{std::move(status), "text/plain", std::move(body), {}};
}

Answer json_answer(std::string body) {
  return Answer{"200 OK", "application/json", std::move(body), {}};
}

std::string page_for(bool local) {
  std::string out(page);
  auto put = [&out](std::string_view mark, std::string_view text) {
    auto at = out.find(mark);
    if (at != std::string::npos) out.replace(at, mark.size(), text);
  };
  put("__MODE__", local ? "local" : "shared");
  // The page names the computer it runs on in that desktop's words.
  return common::for_desktop(out);
}

std::optional<Answer> route(const Request& request, const Context& context) {
  std::string_view path = request.route();
  std::string_view query = request.query();
  // Comes before the Host check: a reader coming through the tunnel does not send a local address
  // as Host, so own_host would refuse the share link.
  if (path.starts_with("/l/")) return share_route(request.method, path.substr(3), context);
  if (!own_host(request, context.port)) return not_found();
  if (!own_origin(request, context.port)) return text_answer("403 Forbidden", "Wrong origin.");
  bool has_token = request.token && same_secret(context.token, *request.token);
  const std::string& method = request.method;

  if (method == "GET" && path == "/") {
    return Answer{"200 OK", "text/html; charset=utf-8", page_for(true), {}};
  }
  if (method == "GET" && path == "/api/timeline" && has_token) return local_timeline(context);
  // An image element cannot send the token header, so pictures take the token from the query
  // instead. A missing picture and a wrong token give the same 404.
  if (method == "GET" && path.starts_with("/api/screen/")) {
    auto picture = screens::snapshot(context.home, path.substr(12), false);
    if (picture && query_token(query, context.token))
      return Answer{"200 OK", "image/jpeg", std::move(*picture), {}};
    return not_found();
  }
  if (method == "POST" && has_token) {
    if (path == "/api/link") {
      auto url = create_link(context.home);
      if (!url) return std::nullopt;
      Json out = Json::object();
      out["url"] = *url;
      return json_answer(kestrove_core::json::to_compact(out));
    }
    if (path == "/api/revoke") {
      // Runs before the links are revoked, so it has been called even when revoke_links fails and
      // the connection is closed unanswered.
      screens::stop(context.home);
      if (!revoke_links(context.home)) return std::nullopt;
      return json_answer("{}");
    }
    if (path.starts_with("/api/undo/")) {
      auto report = activity::undo(context.home, percent_decode(path.substr(10)));
      timelines_changed(context);
      if (!report) return json_error(report.error());
      Json out = activity::to_json(*report);
      if (auto partial = activity::partly(*report)) {
        // Part of it put back: the page shows the failure, naming what stayed as it was.
        out["ok"] = false;
        out["error"] = *partial;
      }
      auto text = compact(out);
      if (!text) return std::nullopt;
      return json_answer(std::move(*text));
    }
    if (path.starts_with("/api/act/")) return act(path.substr(9), query, context);
  }
  // Catches what fell through above: GET /api/timeline without the token gets 401, while an
  // unknown /api/ path with a valid token gets the 404 below.
  if (!has_token && path.starts_with("/api/")) {
    return text_answer("401 Unauthorized", "Missing token.");
  }
  return not_found();
}

}  // namespace kestrove::dashboard
