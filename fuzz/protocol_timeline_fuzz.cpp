// The app's timeline reader on arbitrary bytes: a document reads whole or not at all, what is
// read writes back to an equal timeline, and every row text, filter and feed wording built
// from it returns without fault.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveProtocol/RecorderTimeline.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveProtocol/V3Feed.hpp"

namespace kp = KestroveProtocol;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void wordings(std::string_view text) {
  // The shortened form never holds more than 57 characters and the ellipsis of the input.
  auto what = kp::V3Feed::what(text);
  check(what.empty() || what.starts_with("the file ") || what.starts_with("the command "));
  const auto n = kp::V3Feed::characterCount(text);
  const auto head = kp::V3Feed::firstCharacters(text, 57);
  check(text.starts_with(head));
  check(kp::V3Feed::characterCount(head) == std::min<std::size_t>(n, 57));
  (void)kp::UIStrings::stoppedSentence("Codex", text, text);
  (void)kp::UIStrings::v3AskSentence("Codex", text);
  (void)kp::UIStrings::agentName(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  wordings(text);

  auto timeline = kp::RecorderTimeline::parse(text);
  check(timeline.has_value() == kp::RecorderTimeline::decode(text).has_value());
  if (!timeline) return 0;

  auto written = kp::ProtocolJSON::encode(timeline->toJson());
  check(written.has_value());
  auto again = kp::RecorderTimeline::parse(*written);
  check(again && *again == *timeline);

  auto rows = timeline->rows();
  std::size_t events = 0;
  for (const auto& s : timeline->sessions) events += s.events.size();
  check(rows.size() == events);
  for (std::size_t i = 1; i < rows.size(); ++i) check(rows[i - 1].event.unix >= rows[i].event.unix);

  const auto now = kp::fromUnixSeconds(timeline->generatedUnix % (std::int64_t{1} << 33));
  for (const auto& row : rows) {
    const auto& e = row.event;
    auto p = e.parts();
    check(p.before + p.target + p.after == e.sentence());
    check(!kp::RecorderText::verb(e).empty());
    check(!kp::RecorderText::symbol(e).empty());
    check(!kp::RecorderText::ago(e.unix, now).empty());
    (void)row.id();
    (void)row.canUndo();
    wordings(e.summary);
  }
  const std::string search = rows.empty() ? std::string() : rows.front().event.summary.substr(0, 3);
  for (auto f : kp::allCases<kp::SimpleFilter>()) {
    check(kp::apply(f, rows, true, search).size() <= rows.size());
    check(kp::apply(f, rows, false, "").size() <= kp::apply(f, rows, true, "").size());
  }
  for (auto f : kp::allCases<kp::RecorderFilter>()) {
    check(kp::apply(f, rows, search).size() <= rows.size());
  }
  return 0;
}
