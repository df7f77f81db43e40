#pragma once
// The signed remote configuration document `remote-config.json`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/protect/catalog.hpp"

namespace kestrove::remote_config {

struct RemoteConfig {
  std::uint32_t schema = 0;
  std::int64_t issued_unix = 0;
  std::map<std::string, bool> flags;  // ascending byte order of the names
  std::optional<std::string> update_feed;
  std::optional<std::string> rules_yaml;
  std::vector<kestrove_core::protect::ExtraAgent> agents;
  bool operator==(const RemoteConfig&) const = default;
};

// Reads the document: `schema` and `issued_unix` required, the rest optional (null counts as
// absent for the two texts), unknown keys ignored. Invalid JSON, a repeated key, a missing
// required key or a wrongly typed value is an error whose text says which. The schema number
// is not judged here.
tl::expected<RemoteConfig, std::string> parse(std::string_view bytes);

// The app definitions as `remote-agents.json` holds them: a pretty-printed array of objects
// with all five keys.
std::string agents_json(const std::vector<kestrove_core::protect::ExtraAgent>& agents);

}  // namespace kestrove::remote_config
