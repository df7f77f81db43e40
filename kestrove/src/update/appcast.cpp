/*
 * Turns the text of an update feed into an Appcast and answers questions about its age and
 * version. The parser works top down and stops at the first error, so a caller gets either a
 * complete feed or one message, never a half-filled value. Each download entry, for the app or for
 * a target triple, goes through the same reader. The version comparison parses both texts again
 * from scratch and keeps no state between calls.
 */
#include "update/appcast.hpp"

#include "kestrove_core/json/errors.hpp"
#include "online/json_fields.hpp"
#include "online/version.hpp"

namespace kestrove::update {

namespace fields = online::fields;
using kestrove_core::json::Json;

namespace {

tl::expected<Asset, std::string> asset_of(const Json& v) {
  if (!v.is_object()) return tl::unexpected(kestrove_core::json::invalid_type(v, "struct Asset"));
  auto url = fields::required(v, "url", fields::to_string);
  if (!url) return tl::unexpected(url.error());
  auto sha = fields::required(v, "sha256", fields::to_string);
  if (!sha) return tl::unexpected(sha.error());
  Asset asset{std::move(*url), std::move(*sha), std::nullopt};
  if (const Json* size = fields::find(v, "size")) {
    // A size that is present must be a non-negative whole number: -1 or 1.5 makes the whole feed
    // an error instead of counting as no size.
    if (!size->is_number_unsigned()) {
      return tl::unexpected(kestrove_core::json::invalid_type(*size, "u64"));
    }
    asset.size = size->get<std::uint64_t>();
  }
  return asset;
}

}  // namespace

tl::expected<Appcast, std::string> parse_appcast(std::string_view bytes) {
  auto doc = kestrove_core::json::parse_strict(bytes);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_object()) {
    return tl::unexpected(kestrove_core::json::invalid_type(*doc, "struct Appcast"));
  }
  Appcast feed;
  auto schema = fields::required(*doc, "schema", fields::to_u32);
  if (!schema) return tl::unexpected(schema.error());
  feed.schema = *schema;
  auto version = fields::required(*doc, "version", fields::to_string);
  if (!version) return tl::unexpected(version.error());
  feed.version = std::move(*version);
  if (const Json* v = fields::find(*doc, "published_unix")) {
    auto n = fields::to_i64(*v);
    if (!n) return tl::unexpected(n.error());
    feed.published_unix = *n;
  }
  if (const Json* v = fields::find(*doc, "expires_unix")) {
    auto n = fields::to_i64(*v);
    if (!n) return tl::unexpected(n.error());
    feed.expires_unix = *n;
  }
  if (const Json* v = fields::find(*doc, "notes")) {
    auto notes = fields::to_string(*v);
    if (!notes) return tl::unexpected(notes.error());
    feed.notes = std::move(*notes);
  }
  // An explicit null leaves `feed.app` empty, just like a missing key.
  if (const Json* v = fields::find(*doc, "app"); v && !v->is_null()) {
    auto app = asset_of(*v);
    if (!app) return tl::unexpected(app.error());
    feed.app = std::move(*app);
  }
  if (const Json* v = fields::find(*doc, "cli")) {
    if (!v->is_object()) return tl::unexpected(kestrove_core::json::invalid_type(*v, "a map"));
    for (const auto& [triple, value] : v->items()) {
      // One bad entry fails the whole feed, even when it belongs to another target than this
      // computer's.
      auto asset = asset_of(value);
      if (!asset) return tl::unexpected(asset.error());
      feed.cli[triple] = std::move(*asset);
    }
  }
  return feed;
}

// An explicit expiry wins over the computed one. With no expiry and `published_unix` 1,000,000 the
// result is 1,000,000 + 2,592,000 = 3,592,000; a publishing time of zero or less counts as not
// given.
std::optional<std::int64_t> stale_after(const Appcast& feed) {
  if (feed.expires_unix) return feed.expires_unix;
  if (feed.published_unix > 0) return feed.published_unix + kFeedFreshSeconds;
  return std::nullopt;
}

// None means the two cannot be ordered, because a text is no valid feed or its version does not
// parse; callers must not take it for equal.
std::optional<int> version_order(std::string_view a, std::string_view b) {
  auto fa = parse_appcast(a);
  auto fb = parse_appcast(b);
  if (!fa || !fb) return std::nullopt;
  auto va = online::parse_version(fa->version);
  auto vb = online::parse_version(fb->version);
  if (!va || !vb) return std::nullopt;
  return online::compare(*va, *vb);
}

}  // namespace kestrove::update
