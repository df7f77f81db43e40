#pragma once
// A finding of the program's obfuscation scan of a shell command; the app only carries it.

#include <array>
#include <string_view>

#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class ObfuscationFlag { base64Decode, hexEscape, varIndirection, evalDynamic };

template <>
struct RawTextTable<ObfuscationFlag> {
  static constexpr std::string_view typeName = "ObfuscationFlag";
  static constexpr std::array<std::string_view, 4> names = {"base64_decode", "hex_escape",
                                                            "var_indirection", "eval_dynamic"};
};

}  // namespace KestroveProtocol
