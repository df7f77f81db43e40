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
  bool operator==(const Asset&) const = default;
};

struct Appcast {
  std::uint32_t schema = 0;
  std::string version;
  std::int64_t published_unix = 0;
  std::string notes;
  std::optional<Asset> app;          // the menu-bar app's disk image
  std::map<std::string, Asset> cli;  // command-line tarballs by target triple
  bool operator==(const Appcast&) const = default;
};

// Reads the feed: `schema` and `version` required, the rest optional, unknown keys ignored.
// Invalid JSON, a repeated key, a missing required key or a wrongly typed value is an error
// whose text says which. The schema number is not judged here.
tl::expected<Appcast, std::string> parse_appcast(std::string_view bytes);

}  // namespace kestrove::update
