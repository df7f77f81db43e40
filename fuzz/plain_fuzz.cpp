// The plain-language texts over arbitrary bytes: never a crash, and every event sentence ends
// with a full stop. The input is split at NUL bytes into the event's texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kestrove_core/text/trim.hpp"
#include "plain/plain.hpp"

// Byte 0 serves twice: it starts part 0, the first argument of the sentence, and its bits set the
// event's counts and flags.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = input.find('\0', start);
    // With no further NUL, npos as the length takes the rest. Empty input still gives one empty
    // part, and "a\0" gives "a" and "".
    parts.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };

  for (std::string_view word : kestrove_core::text::split_white_space(input)) {
    if (word.empty() || kestrove_core::text::trim(word) != word) std::abort();
  }
  (void)kestrove::plain::file_name(input);
  (void)kestrove::plain::describe(input);
  (void)kestrove::plain::why(input);
  (void)kestrove::plain::rule_phrase(input);

  kestrove::plain::Event event;
  event.kind = part(1);
  event.decision = part(2);
  // Set only when the input has a part 3, so a rule left at its default and an empty one both
  // occur.
  if (parts.size() > 3) event.rule = part(3);
  event.summary = part(4);
  if (parts.size() > 5) event.approver = part(5);
  std::uint8_t flags = size > 0 ? data[0] : 0;
  // 0x6D, for example, gives added 1, modified 3, deleted 0, uncertain true and a probability.
  event.added = flags & 3;
  event.modified = (flags >> 2) & 3;
  event.deleted = (flags >> 4) & 1;
  event.uncertain = flags & 0x20;
  // Runs from -1.0 to 1.99, so values outside 0 to 1 occur too: size 50 gives -0.5, size 250 gives
  // 1.5.
  if (flags & 0x40) event.probability = static_cast<float>(size % 300) / 100.0f - 1.0f;
  std::string sentence = kestrove::plain::sentence(part(0), event);
  if (sentence.empty() || sentence.back() != '.') std::abort();
  return 0;
}
