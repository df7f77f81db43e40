#pragma once
// How grave the matched rule is, lowest first.

#include <array>
#include <string_view>

#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class Severity { info, low, medium, high, critical };

template <>
struct RawTextTable<Severity> {
  static constexpr std::string_view typeName = "Severity";
  static constexpr std::array<std::string_view, 5> names = {"info", "low", "medium", "high",
                                                            "critical"};
};

}  // namespace KestroveProtocol
