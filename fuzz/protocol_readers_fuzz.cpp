// The app protocol module's readers on arbitrary bytes; the first byte picks the reader. Every
// reader ends in a value or a clear refusal, and every value read writes back to text that reads
// as an equal value.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestroveProtocol/Action.hpp"
#include "KestroveProtocol/ActivityResult.hpp"
#include "KestroveProtocol/AuditLogEntry.hpp"
#include "KestroveProtocol/Decision.hpp"
#include "KestroveProtocol/DoctorReport.hpp"
#include "KestroveProtocol/Fixture.hpp"
#include "KestroveProtocol/LineCodec.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"
#include "KestroveProtocol/ProtectAppRow.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/TalkPairing.hpp"
#include "KestroveProtocol/TalkStatus.hpp"
#include "KestroveProtocol/TrackingStatus.hpp"
#include "KestroveProtocol/UndoResult.hpp"

namespace kp = KestroveProtocol;

namespace {

std::string written(const kp::Json& j) {
  auto text = kp::ProtocolJSON::encode(j);
  if (!text) std::abort();  // whatever was read must be writable
  return *text;
}

// Decodes the text as T, writes the value out and decodes that, then aborts unless both values are
// equal. The comparison is between values, not texts, so spacing or member order in the input does
// not matter. Text that T refuses ends the check quietly, which lets a caller try several types on
// one input.
template <typename T>
void roundTrip(std::string_view text) {
  auto value = kp::ProtocolJSON::decode<T>(text);
  if (!value) return;
  kp::Json j;
  auto w = value->toJson();
  // Some types' toJson gives the tree itself, others a result that can fail. The choice is made at
  // compile time because only the second kind can be tested and dereferenced.
  if constexpr (std::is_same_v<decltype(w), kp::Json>) {
    j = std::move(w);
  } else {
    if (!w) std::abort();  // a tree that was read is within the depth bound
    j = std::move(*w);
  }
  auto again = kp::ProtocolJSON::decode<T>(written(j));
  if (!again) std::abort();
  if constexpr (std::is_same_v<T, kp::AuditLogEntry>) {
    // The writer keeps only the summary of the action, which reads back as "action".
    if (again->actionSummary != "action") std::abort();
    // Puts the original summary back once the fixed text is checked, so that the comparison below
    // still covers the other fields.
    again->actionSummary = value->actionSummary;
  }
  if (!(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The remainder runs from 0 to 8, so default is reached by 8 alone: a first byte of 17 goes
  // there, 123 goes to case 6. The text after the byte may be empty.
  switch (data[0] % 9) {
    case 0: {
      auto message = kp::decodeLine(text);
      if (!message) {
        (void)kp::describe(message.error());
        break;
      }
      auto line = kp::encodeLine(*message);
      if (!line) std::abort();
      // The encoded line goes back in just as encodeLine gave it, so decodeLine has to accept
      // whatever line ending it carries.
      auto again = kp::decodeLine(*line);
      if (!again || !(*again == *message)) std::abort();
      break;
    }
    case 1:
      roundTrip<kp::Action>(text);
      (void)kp::decodeFixture("action_x.json", text);
      break;
    case 2:
      roundTrip<kp::Decision>(text);
      roundTrip<kp::ApprovalRequest>(text);
      roundTrip<kp::ApprovalResponse>(text);
      break;
    case 3: {
      for (const auto& entry : kp::AuditLogEntry::readRecentText(text, 50)) {
        (void)written(entry.asDecisionEvent().toJson());
        (void)entry.id();
      }
      roundTrip<kp::AuditLogEntry>(text);
      break;
    }
    case 4: {
      auto report = kp::DoctorReport::parse(text);
      if (report) {
        // The report came in through parse but is read back through the general decode, so the two
        // readers have to agree on what toJson writes.
        auto again = kp::ProtocolJSON::decode<kp::DoctorReport>(written(report->toJson()));
        if (!again || !(*again == *report)) std::abort();
      }
      break;
    }
    case 5: {
      auto rows = kp::ProtectAppRow::decodeList(text);
      if (rows) {
        for (const auto& row : *rows) {
          // The list is read as a whole, but each row is written and read back as a document of
          // its own.
          auto again = kp::ProtocolJSON::decode<kp::ProtectAppRow>(written(row.toJson()));
          if (!again || !(*again == row)) std::abort();
          (void)kp::ProtectAppRow::match(row.id, row.teamId, row.scriptMarkers);
        }
      }
      break;
    }
    case 6:
      // This result is only read and its message built; nothing is written back, unlike the type
      // below.
      if (auto r = kp::ActivityResult::parse(text)) (void)r->message();
      roundTrip<kp::UndoResult>(text);
      break;
    case 7:
      roundTrip<kp::TalkStatus>(text);
      roundTrip<kp::TrackingStatus>(text);
      roundTrip<kp::OnlineSettings>(text);
      (void)kp::TalkPairing::fingerprint(text);
      (void)kp::TalkPairing::link(text);
      break;
    default:
      roundTrip<kp::JSONValue>(text);
      roundTrip<kp::ArgvTree>(text);
      break;
  }
  return 0;
}
