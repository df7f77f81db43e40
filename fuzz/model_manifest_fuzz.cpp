// Model manifests: reading never crashes, and an accepted manifest keeps every promise the
// store relies on (models listed, ids usable as folder names, a model file in each entry).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_ml/licence.hpp"
#include "kestrove_ml/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove_ml::manifest;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = Manifest::parse(text);
  if (!m) {
    if (m.error().to_string().empty()) __builtin_trap();
    return 0;
  }
  if (m->version != 1 || m->models.empty()) __builtin_trap();
  for (const ModelEntry& e : m->models) {
    if (e.id.empty() || e.id.front() == '.' ||
        e.id.find_first_of("/\\|\n\r") != std::string::npos) {
      __builtin_trap();
    }
    if (!kestrove_ml::licence::is_allowed(e.license)) __builtin_trap();
    bool has_model = false;
    for (const ModelFile& f : e.files) {
      if (f.role == FileRole::Model) {
        has_model = true;
        if (m->find_by_sha256(f.sha256) == nullptr) __builtin_trap();
      }
    }
    if (!has_model) __builtin_trap();
  }
  (void)m->default_entry();
  return 0;
}
