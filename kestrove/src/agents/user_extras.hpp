#pragma once
// `agents.json`: the extra AI apps the user added with `agents watch`. Changes are a
// read-change-write of the whole file under an exclusive lock on the sibling
// `agents.json.lock`, so two commands at once cannot drop each other's entries.

#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/protect/catalog.hpp"

namespace kestrove::agents {

using kestrove_core::protect::ExtraAgent;

// The JSON form: every key, in field order.
kestrove_core::json::Json to_json(const ExtraAgent& extra);
kestrove_core::json::Json to_json(const std::vector<ExtraAgent>& extras);

// What a change makes of the valid entries: the new list, or the text the command fails with
// (the file is then left as it was).
using ExtrasChange =
    std::function<tl::expected<std::vector<ExtraAgent>, std::string>(std::vector<ExtraAgent>)>;

// Runs `change` on the valid entries of the home folder's `agents.json` and replaces the file
// with the result (pretty JSON, no final line break), holding the lock throughout. With
// `create_folder` the configuration folder is made first (its failure is the operating
// system's text); without it a missing folder means an empty list, and nothing is written
// unless the change gives entries. The error is the change's own text or the failed step's.
tl::expected<void, std::string> change_user_extras(std::string_view home, bool create_folder,
                                                   const ExtrasChange& change);

}  // namespace kestrove::agents
