// The share routes under "/l/": no Host, Origin or token check, because they arrive from the
// internet through the tunnel; the link id selects the link and every answer that carries the
// owner's data is encrypted under the link's key, which only the visitor's address holds.

#include "dashboard/routes.hpp"
#include "dashboard/share_undo.hpp"
#include "kestrove_core/json/write.hpp"
#include "screens/screens.hpp"
#include "share/share_links.hpp"

namespace kestrove::dashboard {
namespace {

using kestrove_core::json::Json;

Answer expired() { return text_answer("404 Not Found", "This link has expired."); }

Answer error_object(const std::string& text) {
  Json out = Json::object();
  out["error"] = text;
  return json_answer(kestrove_core::json::to_compact(out));
}

// {"asked":true,"message":…} or {"error":…}; none passes a dropped request on.
std::optional<Answer> asked(const std::optional<tl::expected<std::string, std::string>>& reply) {
  if (!reply) return std::nullopt;
  if (!*reply) return error_object(reply->error());
  Json out = Json::object();
  out["asked"] = true;
  out["message"] = **reply;
  return json_answer(kestrove_core::json::to_compact(out));
}

std::optional<Answer> envelope(const Link& link, std::string_view plaintext) {
  auto sealed = encrypt_for(link.key_hex, plaintext);
  if (!sealed) return std::nullopt;
  return json_answer(kestrove_core::json::to_compact(*sealed));
}

std::optional<Link> valid_link(const Context& context, std::string_view id) {
  Links links = load_links(context.home);
  auto found = links.find(std::string(id));
  if (found == links.end()) return std::nullopt;
  return found->second;
}

std::optional<Answer> live(std::string_view method, std::string_view id, std::string_view tail,
                           const Link& link, const Context& context) {
  std::string link_id(id);
  if (method == "POST" && tail == "/ask")
    return asked(screens::ask(context.home, link_id, link.expires_unix));
  if (method == "GET" && tail.empty()) {
    if (auto picture = screens::frame(context.home, link_id)) return envelope(link, *picture);
    Json out = Json::object();
    out["live"] = false;
    out["why"] = screens::why_no_frame(context.home, link_id);
    return json_answer(kestrove_core::json::to_compact(out));
  }
  if (method == "GET" && tail == "/state")
    return json_answer(kestrove_core::json::to_compact(screens::state(context.home, link_id)));
  return error_object("not found");
}

std::optional<Answer> shared_data(const Link& link, const Context& context) {
  auto text = shared_timeline_text(context);
  if (!text) return std::nullopt;
  return envelope(link, *text);
}

}  // namespace

std::optional<Answer> share_route(std::string_view method, std::string_view rest,
                                  const Context& context) {
  if (auto at = rest.find("/undo/"); at != std::string_view::npos) {
    if (method != "POST") return text_answer("405 Method Not Allowed", "POST only.");
    if (!valid_link(context, rest.substr(0, at))) return expired();
    return asked(ask_to_undo(context.home, percent_decode(rest.substr(at + 6))));
  }
  if (auto at = rest.find("/live"); at != std::string_view::npos) {
    std::string_view id = rest.substr(0, at);
    auto link = valid_link(context, id);
    if (!link) return expired();
    return live(method, id, rest.substr(at + 5), *link, context);
  }
  // The whole route ("/l/" included) is at least 8 bytes and ends with "/data".
  bool data = rest.size() + 3 >= 8 && rest.ends_with("/data");
  std::string_view id = data ? rest.substr(0, rest.size() - 5) : rest;
  auto link = valid_link(context, id);
  if (!link) return expired();
  if (data) return shared_data(*link, context);
  return Answer{"200 OK", "text/html; charset=utf-8", page_for(false), {}};
}

}  // namespace kestrove::dashboard
