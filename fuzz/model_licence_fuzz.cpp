// Licence files and the licence record: recognition never crashes and only names what the
// text holds or a known licence; a record read back, written and read again is unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_ml/licence.hpp"
#include "kestrove_ml/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = kestrove_ml::licence::parse_licence_text(text)) {
    if (id->empty()) __builtin_trap();
    if (text.find(*id) == std::string_view::npos && !kestrove_ml::licence::is_allowed(*id)) {
      __builtin_trap();
    }
  }
  (void)kestrove_ml::licence::is_allowed(text);

  using namespace kestrove_ml::store;
  auto models = parse_licences(text, "/models");
  auto again = parse_licences(format_licences(models), "/models");
  if (again != models) __builtin_trap();
  return 0;
}
