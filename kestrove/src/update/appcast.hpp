#pragma once
// The signed update feed `appcast.json`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove::update {

// One download, pinned by the SHA-256 digest of its bytes.
struct Asset {
  std::string url;
  std::string sha256;
  std::optional<std::uint64_t> size;  // bytes; bounds the download when given
  bool operator==(const Asset&) const = default;
};

struct Appcast {
  std::uint32_t schema = 0;
  std::string version;
  std::int64_t published_unix = 0;
  std::string notes;
  std::optional<Asset> app;                  // the menu-bar app's disk image
  std::map<std::string, Asset> cli;          // command-line tarballs by target triple
  std::optional<std::int64_t> expires_unix;  // after this the feed is stale
  bool operator==(const Appcast&) const = default;
};

// Reads the feed: `schema` and `version` required, the rest optional, unknown keys ignored.
// Invalid JSON, a repeated key, a missing required key or a wrongly typed value is an error
// whose text says which. The schema number is not judged here.
tl::expected<Appcast, std::string> parse_appcast(std::string_view bytes);

// How long a feed that names no `expires_unix` counts as fresh after its `published_unix`.
inline constexpr std::int64_t kFeedFreshSeconds = 30 * 86'400;
// The time after which the feed is stale: its `expires_unix`, else `published_unix` plus the
// fresh time; none for a feed that carries neither.
std::optional<std::int64_t> stale_after(const Appcast& feed);

// Orders two feed texts by the versions they offer (the floor's order).
std::optional<int> version_order(std::string_view a, std::string_view b);

}  // namespace kestrove::update
