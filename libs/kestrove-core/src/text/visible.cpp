#include "kestrove_core/text/visible.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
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

void append_shown_range(std::string& out, std::string_view text, const std::vector<ShownUnit>& list,
                        std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) append_shown(out, text, list[i]);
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

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto list = shown_units(text);
  append_shown_range(out, text, list, 0, list.size());
  return out;
}

std::string omitted_mark(std::size_t omitted) {
  return fmt::format("\u2026 {} more character{} \u2026", grouped_count(omitted),
                     omitted == 1 ? "" : "s");
}

std::string visible(std::string_view text, std::size_t limit) {
  auto list = shown_units(text);
  std::string out;
  out.reserve(std::min(text.size(), limit * 4 + 64));
  if (list.size() <= limit) {
    append_shown_range(out, text, list, 0, list.size());
    return out;
  }
  const std::size_t head = limit - limit / 3;
  const std::size_t tail = limit / 3;
  append_shown_range(out, text, list, 0, head);
  out += ' ';
  out += omitted_mark(list.size() - head - tail);
  out += ' ';
  append_shown_range(out, text, list, list.size() - tail, list.size());
  return out;
}

std::string keep_ends(std::string_view text, std::size_t limit) {
  auto list = shown_units(text);
  if (list.size() <= limit) return std::string(text);
  const std::size_t head = limit - limit / 3;
  const std::size_t tail = limit / 3;
  const std::size_t head_end = list[head].begin;
  const std::size_t tail_begin = list[list.size() - tail].begin;
  return std::string(text.substr(0, head_end)) + " " + omitted_mark(list.size() - head - tail) +
         " " + std::string(text.substr(tail_begin));
}

}  // namespace kestrove_core::text
