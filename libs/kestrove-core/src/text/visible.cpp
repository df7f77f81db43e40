#include "kestrove_core/text/visible.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kestrove_core::text {

namespace {

constexpr std::array<std::string_view, 32> kShownControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// One piece of the text: a character (its bytes) or a byte that is not valid UTF-8.
struct ShownUnit {
  std::size_t begin = 0;
  std::size_t size = 0;
  char32_t cp = 0;
  bool broken = false;
};

std::vector<ShownUnit> shown_units(std::string_view text) {
  std::vector<ShownUnit> out;
  out.reserve(text.size());
  auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back({i, 1, byte, false});
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(data + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      out.push_back({i, 1, byte, true});
      ++i;
      continue;
    }
    out.push_back({i, static_cast<std::size_t>(n), static_cast<char32_t>(cp), false});
    i += static_cast<std::size_t>(n);
  }
  return out;
}

void append_shown(std::string& out, std::string_view text, const ShownUnit& u) {
  if (u.broken) {
    out += fmt::format(
        "\u27e8"
        "0x{:02X}"
        "\u27e9",
        static_cast<unsigned>(u.cp));
  } else if (!is_hidden_char(u.cp)) {
    out.append(text.substr(u.begin, u.size));
  } else if (u.cp < kShownControlNames.size()) {
    out += fmt::format("\u27e8{}\u27e9", kShownControlNames[u.cp]);
  } else if (u.cp == 0x7F) {
    out +=
        "\u27e8"
        "DEL"
        "\u27e9";
  } else {
    out += fmt::format("\u27e8U+{:04X}\u27e9", static_cast<std::uint32_t>(u.cp));
  }
}

// The characters kept of a text too long for its place, as ranges of units [first, second):
// in order, apart from each other; a mark stands for each gap between them.
using KeptRanges = std::vector<std::pair<std::size_t, std::size_t>>;

void add_range(KeptRanges& ranges, std::size_t from, std::size_t to) {
  if (from < to) ranges.emplace_back(from, to);
}

KeptRanges ends_kept(std::size_t count, std::size_t limit) {
  KeptRanges ranges;
  add_range(ranges, 0, limit - limit / 3);
  add_range(ranges, count - limit / 3, count);
  return ranges;
}

// The units holding the bytes of `span`, or nothing when it does not lie inside the text.
std::optional<std::pair<std::size_t, std::size_t>> span_units(const std::vector<ShownUnit>& list,
                                                              std::size_t text_size,
                                                              ByteSpan span) {
  if (span.length == 0 || span.offset >= text_size || span.length > text_size - span.offset) {
    return std::nullopt;
  }
  const auto holding = [&](std::size_t byte) {
    auto it = std::upper_bound(list.begin(), list.end(), byte,
                               [](std::size_t b, const ShownUnit& u) { return b < u.begin; });
    return static_cast<std::size_t>(it - list.begin()) - 1;
  };
  return std::pair{holding(span.offset), holding(span.offset + span.length - 1) + 1};
}

// What is kept of `count` units when more than `limit`: the start and the end, and the part
// [first, last) with a little context when it is not already among them. The parts together
// never hold more than `limit` units.
KeptRanges ranges_kept(std::size_t count, std::size_t limit,
                       std::optional<std::pair<std::size_t, std::size_t>> part) {
  KeptRanges ends = ends_kept(count, limit);
  if (!part) return ends;
  const auto [first, last] = *part;
  const std::size_t head = limit - limit / 3;
  if (last <= head || first >= count - limit / 3) return ends;
  const std::size_t context = limit / 20;
  const std::size_t room = limit / 2;
  KeptRanges middle;
  std::size_t used = 0;
  if (last - first + 2 * context <= room) {
    const std::size_t from = first > context ? first - context : 0;
    const std::size_t to = std::min(count, last + context);
    add_range(middle, from, to);
    used = to - from;
  } else {
    add_range(middle, first, first + (room - room / 3));
    add_range(middle, last - room / 3, last);
    used = room;
  }
  const std::size_t edges = limit - used;
  KeptRanges ranges;
  add_range(ranges, 0, edges - edges / 3);
  for (const auto& r : middle) ranges.push_back(r);
  add_range(ranges, count - edges / 3, count);
  // Parts that touch or overlap become one.
  std::sort(ranges.begin(), ranges.end());
  KeptRanges merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// The kept ranges with a mark for each gap; `append(from, to)` writes the units of a range.
template <typename Append>
std::string join_kept(const KeptRanges& ranges, std::size_t count, Append&& append) {
  std::string out;
  std::size_t at = 0;
  for (const auto& [from, to] : ranges) {
    if (from > at) {
      if (at > 0) out += ' ';
      out += omitted_mark(from - at);
      out += ' ';
    }
    append(out, from, to);
    at = to;
  }
  if (at < count) {
    if (at > 0) out += ' ';
    out += omitted_mark(count - at);
    if (!ranges.empty()) out += ' ';
  }
  return out;
}

// 2260 as "2,260": the count is read at a glance.
std::string grouped_count(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

bool is_hidden_char(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c < 0x7F) return false;
  // Blank letters that draw as nothing.
  if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CN:
      return true;
    default:
      return false;
  }
}

std::string visible(std::string_view text) { return visible(text, text.size()); }

std::string omitted_mark(std::size_t omitted) {
  return fmt::format("\u2026 {} more character{} \u2026", grouped_count(omitted),
                     omitted == 1 ? "" : "s");
}

std::string visible(std::string_view text, std::size_t limit, std::optional<ByteSpan> keep) {
  auto list = shown_units(text);
  const auto append = [&](std::string& out, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) append_shown(out, text, list[i]);
  };
  if (list.size() <= limit) {
    std::string out;
    out.reserve(text.size());
    append(out, 0, list.size());
    return out;
  }
  std::optional<std::pair<std::size_t, std::size_t>> part;
  if (keep) part = span_units(list, text.size(), *keep);
  return join_kept(ranges_kept(list.size(), limit, part), list.size(), append);
}

std::string keep_ends(std::string_view text, std::size_t limit) {
  auto list = shown_units(text);
  if (list.size() <= limit) return std::string(text);
  const auto append = [&](std::string& out, std::size_t from, std::size_t to) {
    const std::size_t end = to < list.size() ? list[to].begin : text.size();
    out.append(text.substr(list[from].begin, end - list[from].begin));
  };
  return join_kept(ends_kept(list.size(), limit), list.size(), append);
}

}  // namespace kestrove_core::text
