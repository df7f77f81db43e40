// Feeds arbitrary text to the strict YAML reader and the per-document policy checks; every
// document that passes is written back with the policy writer, which must read back equal.
// The first byte picks the layer the document is checked as.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/policy/writer.hpp"
#include "kestrove_core/yaml/reader.hpp"

using namespace kestrove_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto layer = static_cast<policy::loader::Layer>(data[0] % 4);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto doc = yaml::parse(text)) {
    yaml::Value root(*doc);
    (void)root.find("rules");
  }
  auto parsed = policy::loader::parse_source(policy::loader::Source::make(layer, "fuzz", text));
  if (!parsed) {
    (void)parsed.error().to_string();
    return 0;
  }
  auto written = policy::writer::to_yaml(parsed->document);
  if (!written) std::abort();
  auto back = policy::schema::read_policy_file(*written);
  if (!back || !(*back == parsed->document)) std::abort();
  return 0;
}
