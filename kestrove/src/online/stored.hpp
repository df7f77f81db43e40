#pragma once
// Signed documents kept in the configuration folder: each beside its signature (`name` and
// `name`.sig), verified again whenever it is read, and the floor that only verified documents
// raise.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"
#include "kestrove_core/signed.hpp"

namespace kestrove::online {

// Writes the signature, then the document (each replaced atomically), into the configuration
// folder, creating it when needed. `wrote` turns true as soon as a file was replaced.
tl::expected<void, ErrorChain> store_signed(std::string_view home, std::string_view name,
                                            const kestrove_core::signed_::SignedDocument& doc,
                                            bool& wrote);

// Raises the floor of `name` to `doc` in every copy of `signed-floor.json` (the configuration
// and the state folder) that is not damaged.
tl::expected<void, ErrorChain> raise_floor(std::string_view home, std::string_view name,
                                           const kestrove_core::signed_::SignedDocument& doc);

// The refusal owed to a damaged floor of `name`: a copy of it is damaged and none still holds
// an entry, so an older document cannot be told apart. Nothing when the floor can be used.
std::optional<ErrorChain> damaged_floor(std::string_view home, std::string_view name,
                                        const kestrove_core::signed_::DocumentOrder& order);

// Removes a stored document and its signature; a missing file or failed removal is ignored.
void remove_signed(std::string_view home, std::string_view name);

}  // namespace kestrove::online
