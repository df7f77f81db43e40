/*
 * Serialises a value with dump, indented by two spaces or compact.
 */
#include "kestrove_core/json/write.hpp"

namespace kestrove_core::json {

std::string to_pretty(const Json& value) { return value.dump(2); }

std::string to_compact(const Json& value) { return value.dump(); }

}  // namespace kestrove_core::json
