#pragma once
// The maker's release feed: its base address and which addresses may be fetched at all.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"

namespace kestrove::online {

// `KESTROVE_FEED_BASE` when it is set, UTF-8 and not empty (taken as written), else the
// built-in base; a "/" is appended when it does not end with one.
std::string feed_base();

// Nothing when the address may be fetched: an https address that reads as a download address
// (no user information) and whose host is exactly one of the release hosts (any port), or a
// "file://" address while `KESTROVE_FEED_BASE` is present at all (even empty). Otherwise
// "update feed must use https: {}", "update feed address is not allowed: {}" or "update feed
// host `{}` is not allowed".
tl::expected<void, ErrorChain> check_feed_url(std::string_view url);
// The same check with the presence of `KESTROVE_FEED_BASE` passed in.
tl::expected<void, ErrorChain> check_feed_url(std::string_view url, bool local_feed);

}  // namespace kestrove::online
