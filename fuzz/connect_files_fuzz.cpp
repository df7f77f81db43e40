// `auto-connect.json`, the daemon stamp and the launch agent file can be rewritten by anything
// running as the user. Every input must be refused or read without a crash; prefs read must
// write back and read again equal, and escaping must read back as the original text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connect/prefs.hpp"
#include "service/launch_agent.hpp"
#include "setup/setup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto prefs = kestrove::connect::parse_prefs(text)) {
    auto again = kestrove::connect::parse_prefs(kestrove::connect::prefs_text(*prefs));
    if (!again || !(*again == *prefs)) __builtin_trap();
  }
  (void)kestrove::setup::stamp_is_current(text, "/nonexistent/kestrove");
  (void)kestrove::setup::first_program_argument(text);
  if (kestrove::setup::xml_unescape(kestrove::setup::xml_escape(text)) != text) __builtin_trap();
  std::string file = kestrove::setup::launch_agent_plist(std::string(text), "/h", "/h/s", "/h/l");
  auto program = kestrove::setup::first_program_argument(file);
  // A program path never holds "</string>" once escaped, so it always reads back whole.
  if (!program || *program != text) __builtin_trap();
  return 0;
}
