#pragma once
// The check that a stored JSON document reads as the record its file name designates.

#include <array>
#include <optional>
#include <string_view>
#include <tl/expected.hpp>

#include "KestroveProtocol/CodecError.hpp"
#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class FixtureKind { action, decision, approvalRequest, approvalResponse, ipc };

template <>
struct RawTextTable<FixtureKind> {
  static constexpr std::string_view typeName = "FixtureKind";
  static constexpr std::array<std::string_view, 5> names = {"action", "decision", "approvalRequest",
                                                            "approvalResponse", "ipc"};
};

// By the start of the name: "action_", "decision_", "approval_request_", "approval_response_",
// "ipc_"; any other name (one with a folder in front too) gives none.
std::optional<FixtureKind> fixtureKind(std::string_view fileName);

// Reads `data` as the record of the name's kind and discards it; a name without a known prefix
// fails with unknownFixture carrying the whole name.
tl::expected<void, CodecError> decodeFixture(std::string_view fileName, std::string_view data);

}  // namespace KestroveProtocol
