#pragma once
// The verdict on an action: let it run, ask a person, block it.

#include <array>
#include <string_view>

#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class Outcome { allow, ask, deny };

template <>
struct RawTextTable<Outcome> {
  static constexpr std::string_view typeName = "Outcome";
  static constexpr std::array<std::string_view, 3> names = {"allow", "ask", "deny"};
};

}  // namespace KestroveProtocol
