#include "online/feed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "kestrove_core/text/utf8.hpp"
#include "online/build_settings.hpp"

namespace kestrove::online {

namespace {
constexpr const char* kFeedBaseVariable = "KESTROVE_FEED_BASE";
}  // namespace

std::string feed_base() {
  const char* set = std::getenv(kFeedBaseVariable);
  std::string base = set && *set && kestrove_core::text::is_utf8(set)
                         ? std::string(set)
                         : std::string(kDefaultFeedBase);
  if (!base.ends_with('/')) base += '/';
  return base;
}

tl::expected<void, ErrorChain> check_feed_url(std::string_view url) {
  return check_feed_url(url, std::getenv(kFeedBaseVariable) != nullptr);
}

tl::expected<void, ErrorChain> check_feed_url(std::string_view url, bool local_feed) {
  // Local files serve tests and private mirrors, and only while a feed base is set by hand.
  if (local_feed && url.starts_with("file://")) return {};
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) {
    return tl::unexpected(ErrorChain::text(fmt::format("update feed must use https: {}", url)));
  }
  std::string_view rest = url.substr(kScheme.size());
  std::string_view host = rest.substr(0, rest.find_first_of(":/?"));
  // User information ("name@host") is not taken apart: such a host text never matches.
  if (std::find(kReleaseHosts.begin(), kReleaseHosts.end(), host) == kReleaseHosts.end()) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("update feed host `{}` is not allowed", host)));
  }
  return {};
}

}  // namespace kestrove::online
