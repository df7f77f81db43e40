// The timeline reads audit time stamps, recorder and tracker lines and the tracker's status
// record from files others write, and words paths and commands that come from anywhere. None of
// that may crash: time stamps give a number, lines read or are refused, and the change
// descriptions always give a sentence. The input's first byte picks what its rest feeds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "focus/focus.hpp"
#include "recorder/record.hpp"
#include "timeline/timeline.hpp"
#include "tracker/status.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)kestrove::dashboard::parse_ts(text);
      // A well-formed stamp in front of any tail still reads.
      std::string stamped = "1970-01-01T00:00:00" + std::string(text);
      auto v = kestrove::dashboard::parse_ts(stamped);
      check(v >= -99 * 3600 - 99 * 60 && v <= 99 * 3600 + 99 * 60);
      break;
    }
    case 1: {
      auto record = kestrove::recorder::parse_line(text);
      if (record) {
        // What reads back writes again (paths and texts came from valid UTF-8 JSON).
        auto line = kestrove::recorder::to_json_line(*record);
        if (line) check(kestrove::recorder::parse_line(*line).has_value());
      }
      (void)kestrove::tracker::parse_status(text);
      break;
    }
    default: {
      // Split the rest into a folder, a summary and item paths at NUL bytes.
      kestrove::focus::FocusInput in;
      in.home = "/Users/ann";
      in.app = "Codex (84% sure)";
      in.kind = data[0] % 4 == 2 ? "changed" : (size % 2 ? "ran" : "action");
      in.decision = "allow";
      in.plain = "Codex did it.";
      in.exists = [](const std::string& p) { return p.size() % 3 == 0; };
      in.may_look = [](const std::string& p) { return p.size() % 2 == 0; };
      std::size_t part = 0;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\0') continue;
        std::string piece(text.substr(start, i - start));
        if (part == 0)
          in.folder = piece;
        else if (part == 1)
          in.summary = piece;
        else
          in.items.push_back({piece, part % 3 == 0 ? "added" : "modified"});
        ++part;
        start = i + 1;
      }
      auto f = kestrove::focus::focus(in);
      check(!f.text.empty() || in.kind == "action");
      for (const auto& item : in.items) {
        (void)kestrove::focus::setting(in.home, item.path);
        (void)kestrove::focus::belongs_to(in.home, in.app, item.path);
      }
      break;
    }
  }
  return 0;
}
