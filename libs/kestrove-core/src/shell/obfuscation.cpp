/*
 * Marks commands that decode base64, carry hex or octal escapes, or give an interpreter code that
 * evaluates strings. scan visits the simple commands of the tree, and scan_command chooses the
 * test by program name. The tests only look at text and only ever set flags to true, so findings
 * add up over all commands and on top of what the caller passed in.
 */
#include "kestrove_core/shell/obfuscation.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrove_core::shell::obfuscation {

namespace {

constexpr std::string_view kCodeOptions[] = {"-c", "-e", "-r", "-E", "-p"};
// Markers are found as substrings, case included. Some stop early on purpose of matching more:
// unpack('m also finds unpack('m0').
constexpr std::string_view kBase64Markers[] = {
    "b64decode",    "base64.decode",        "decode_base64",  "base64_decode", "atob(",
    "Base64.decode", "Base64.strict_decode", "from('base64')", "from(\"base64\")",
    ", 'base64')",  ", \"base64\")",        "unpack('m",      "unpack(\"m"};
constexpr std::string_view kHexMarkers[] = {"fromhex(", "decode('hex')", "decode(\"hex\")",
                                            "pack('H", "pack(\"H"};
constexpr std::string_view kEvalMarkers[] = {"exec(", "eval(", "Function(", "vm.runIn"};
constexpr std::string_view kInterpreters[] = {"php", "lua", "perl", "ruby", "node", "nodejs"};

bool holds_any(std::string_view text, std::span<const std::string_view> markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A \x, \u or \U escape with a hex digit, or a backslash before two octal digits.
bool escape_test(std::string_view t) {
  // Three characters must be left, so \x41 and \101 count while \n or a backslash at the end does
  // not.
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i] != '\\') continue;
    const char e = t[i + 1];
    if ((e == 'x' || e == 'u' || e == 'U') && is_hex(t[i + 2])) return true;
    if (is_octal(e) && is_octal(t[i + 2])) return true;
  }
  return false;
}

// Names must match exactly except for python, where the prefix also takes python3 and python3.11.
bool is_interpreter(std::string_view program) {
  return std::find(std::begin(kInterpreters), std::end(kInterpreters), program) !=
             std::end(kInterpreters) ||
         (program.size() >= 6 && program.starts_with("python"));
}

void interpreter_test(const SimpleCommand& c, ObfuscationFlags& flags) {
  // Decoder calls count in any argument. Escapes and eval calls count only beside an option that
  // passes code inline, so a plain argument \x41 to a script sets nothing, while the same text
  // with perl -e sets hex_escape.
  const bool code = c.has_any_flag(kCodeOptions);
  for (std::string_view arg : c.arg_texts()) {
    if (holds_any(arg, kBase64Markers)) flags.base64_decode = true;
    if (holds_any(arg, kHexMarkers) || (code && escape_test(arg))) flags.hex_escape = true;
    if (code && holds_any(arg, kEvalMarkers)) flags.eval_dynamic = true;
  }
}

void scan_command(const SimpleCommand& c, ObfuscationFlags& flags) {
  const std::string_view p = c.program.text;
  const auto any_arg_escapes = [&] {
    const auto args = c.arg_texts();
    return std::any_of(args.begin(), args.end(), escape_test);
  };
  if (p == "xxd") {
    static constexpr std::string_view kRevert[] = {"-r", "--revert"};
    if (c.has_any_flag(kRevert)) flags.hex_escape = true;
  } else if (p == "echo") {
    if (c.has_flag("-e") && any_arg_escapes()) flags.hex_escape = true;
  } else if (p == "printf") {
    if (any_arg_escapes()) flags.hex_escape = true;
  } else if (p == "base64" || p == "basenc") {
    static constexpr std::string_view kDecode[] = {"-d", "-D", "--decode"};
    if (c.has_any_flag(kDecode)) flags.base64_decode = true;
  } else if (p == "openssl") {
    static constexpr std::string_view kModes[] = {"-a", "enc", "base64", "-base64"};
    static constexpr std::string_view kDecode[] = {"-d", "-decode"};
    const auto args = c.arg_texts();
    const bool mode = std::any_of(args.begin(), args.end(), [](std::string_view a) {
      return std::find(std::begin(kModes), std::end(kModes), a) != std::end(kModes);
    });
    // Both parts are needed: openssl enc -d sets the flag, but -d without one of the mode words
    // does not.
    if (mode && c.has_any_flag(kDecode)) flags.base64_decode = true;
  } else if (is_interpreter(p)) {
    interpreter_test(c, flags);
  }
}

}  // namespace

void scan(const CommandTree& tree, ObfuscationFlags& flags) {
  for (const SimpleCommand* c : tree.simple_commands()) scan_command(*c, flags);
}

}  // namespace kestrove_core::shell::obfuscation
