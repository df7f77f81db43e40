#pragma once
// Writes a policy document back as YAML text that reads into the same PolicyFile.

#include <string>
#include <tl/expected.hpp>

#include "kestrove_core/policy/schema.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace kestrove_core::policy::writer {

// The whole document from the record alone, keys in declared order; keys whose value equals
// what an absent key reads as (false, an empty patch, empty lists) are left out; `program` is
// always a sequence. Fails only when the YAML emitter does.
tl::expected<std::string, yaml::Error> to_yaml(const schema::PolicyFile& file);

}  // namespace kestrove_core::policy::writer
