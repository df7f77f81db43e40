#include "online/feed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ml/fetch.hpp"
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
  if (!url.starts_with("https://")) {
    return tl::unexpected(ErrorChain::text(fmt::format("update feed must use https: {}", url)));
  }
  // The same reading the download uses, so the host compared is the host connected to; user
  // information ("name@host") and hosts curl could read another way are refused outright.
  auto parsed = kestrove_ml::fetch::Url::parse(url);
  if (!parsed) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("update feed address is not allowed: {}", url)));
  }
  if (std::find(kReleaseHosts.begin(), kReleaseHosts.end(), parsed->host) == kReleaseHosts.end()) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("update feed host `{}` is not allowed", parsed->host)));
  }
  return {};
}

}  // namespace kestrove::online
