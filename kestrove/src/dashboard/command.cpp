#include "dashboard/command.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrove_core/json/write.hpp"
#include "screens/screens.hpp"
#include "share/share_links.hpp"
#include "timeline/timeline.hpp"
#include "tunnel/tunnel.hpp"

namespace kestrove::dashboard {
namespace {

const char* home_or_complain() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    std::fputs("error: HOME is not set\n", stderr);
    return nullptr;
  }
  return home;
}

int print_text(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return 1;
  }
  return 0;
}

}  // namespace

int print_link(bool json) {
  const char* home = home_or_complain();
  if (home == nullptr) return 1;
  auto url = create_link(home);
  if (!url) {
    std::fprintf(stderr, "error: %s\n", url.error().c_str());
    return 1;
  }
  if (json) {
    kestrove_core::json::Json out = kestrove_core::json::Json::object();
    out["url"] = *url;
    out["expires_in_seconds"] = kLinkSeconds;
    return print_text(kestrove_core::json::to_compact(out) + "\n");
  }
  // The address is on the public share host, which reaches this computer only through the
  // tunnel: without it the link opens nothing, and the person must know before sending it.
  const std::string reach =
      tunnel::is_set_up(home)
          ? std::string()
          : "It opens only once the share host is set up on this computer: run `kestrove "
            "tunnel setup` first.\n";
  return print_text("Read-only link, valid for 1 hour (don't share it):\n" + *url + "\n" + reach +
                    "Revoke all links: kestrove dashboard --revoke\n");
}

int revoke() {
  const char* home = home_or_complain();
  if (home == nullptr) return 1;
  screens::stop(home);
  if (auto done = revoke_links(home); !done) {
    std::fprintf(stderr, "error: %s\n", done.error().c_str());
    return 1;
  }
  return print_text("All share links are revoked.\n");
}

int print_json() {
  const char* home = home_or_complain();
  if (home == nullptr) return 1;
  auto built = timeline(5000);
  if (!built) {
    std::fprintf(stderr, "error: %s\n", built.error().c_str());
    return 1;
  }
  std::string text = pretty(*built) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("error: could not write the timeline\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace kestrove::dashboard
