#pragma once
// A person's answer to an approval request.

#include <array>
#include <string_view>

#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class ApprovalVerdict { allowOnce, allowSession, alwaysAllow, deny };

template <>
struct RawTextTable<ApprovalVerdict> {
  static constexpr std::string_view typeName = "ApprovalVerdict";
  static constexpr std::array<std::string_view, 4> names = {"allow_once", "allow_session",
                                                            "always_allow", "deny"};
};

// Every verdict but deny lets the action run.
constexpr bool isAllowed(ApprovalVerdict v) { return v != ApprovalVerdict::deny; }

}  // namespace KestroveProtocol
