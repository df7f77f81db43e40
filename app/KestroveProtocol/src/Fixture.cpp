/*
 * Picks a protocol type from the prefix of a fixture's file name and checks that the data decodes
 * as that type. The decoded value is dropped; only success or the error comes back.
 */
#include "KestroveProtocol/Fixture.hpp"

#include "KestroveProtocol/Action.hpp"
#include "KestroveProtocol/ApprovalRequest.hpp"
#include "KestroveProtocol/ApprovalResponse.hpp"
#include "KestroveProtocol/Decision.hpp"
#include "KestroveProtocol/IpcMessage.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

// No prefix here begins another, so their order does not matter. "approval_request_1.json" gives
// approvalRequest, while the same name with a folder in front matches nothing.
std::optional<FixtureKind> fixtureKind(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, FixtureKind>, 5> prefixes = {{
      {"action_", FixtureKind::action},
      {"decision_", FixtureKind::decision},
      {"approval_request_", FixtureKind::approvalRequest},
      {"approval_response_", FixtureKind::approvalResponse},
      {"ipc_", FixtureKind::ipc},
  }};
  for (const auto& [prefix, kind] : prefixes) {
    if (fileName.starts_with(prefix)) return kind;
  }
  return std::nullopt;
}

namespace {

template <typename T>
tl::expected<void, CodecError> check(std::string_view data) {
  auto r = ProtocolJSON::decode<T>(data);
  if (!r) return tl::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

tl::expected<void, CodecError> decodeFixture(std::string_view fileName, std::string_view data) {
  auto kind = fixtureKind(fileName);
  // A name with no known prefix is an error, so a misnamed fixture cannot pass unchecked.
  if (!kind) return tl::unexpected(SocketClientError::unknownFixture(std::string(fileName)));
  switch (*kind) {
    case FixtureKind::action:
      return check<Action>(data);
    case FixtureKind::decision:
      return check<Decision>(data);
    case FixtureKind::approvalRequest:
      return check<ApprovalRequest>(data);
    case FixtureKind::approvalResponse:
      return check<ApprovalResponse>(data);
    case FixtureKind::ipc:
      // Leaves the switch for the final return, so the function returns a value on every path.
      break;
  }
  return check<IpcMessage>(data);
}

}  // namespace KestroveProtocol
