/*
 * Lowercases UTF-8 text by decoding it into units, mapping each character and encoding the result
 * again, while bytes that are not valid UTF-8 are copied unchanged. The text is decoded as a whole
 * first because a capital sigma depends on the characters on both sides of it. The result can be
 * longer or shorter in bytes than the input.
 */
#include "kestrove_core/text/case.hpp"

#include <utf8proc.h>

#include <optional>
#include <vector>

namespace kestrove_core::text {

namespace {

constexpr utf8proc_int32_t kCapitalSigma = 0x03A3;
constexpr utf8proc_int32_t kFinalSigma = 0x03C2;
constexpr utf8proc_int32_t kDottedCapitalI = 0x0130;
constexpr utf8proc_int32_t kCombiningDot = 0x0307;

// One decoded unit: a character, or one byte that does not start a valid sequence.
struct Unit {
  std::optional<utf8proc_int32_t> c;
  // A view into the input text, so units must not outlive it.
  std::string_view bytes;
};

std::vector<Unit> decode(std::string_view s) {
  std::vector<Unit> out;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    if (n <= 0) {
      out.push_back({std::nullopt, s.substr(i, 1)});
      // Moving on by a single byte lets decoding pick up again at once: 0xC3 followed by "(" gives
      // one raw byte and then a normal "(".
      i += 1;
    } else {
      out.push_back({c, s.substr(i, static_cast<std::size_t>(n))});
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

bool is_cased(utf8proc_int32_t c) {
  auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

// Marks, format characters, modifiers and the in-word punctuation that the final-sigma rule
// looks through.
bool is_case_ignorable(utf8proc_int32_t c) {
  switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
         cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// Whether, skipping case-ignorable characters from `i` in steps of `step`, a cased
// character comes next.
bool cased_beyond(const std::vector<Unit>& units, std::ptrdiff_t i, std::ptrdiff_t step) {
  // The index is signed so that a backward walk can step below zero and end the loop.
  for (; i >= 0 && i < static_cast<std::ptrdiff_t>(units.size()); i += step) {
    const Unit& u = units[static_cast<std::size_t>(i)];
    // An undecodable byte ends the search as if the word stopped there.
    if (!u.c) return false;
    if (is_case_ignorable(*u.c)) continue;
    return is_cased(*u.c);
  }
  return false;
}

void append(std::string& out, utf8proc_int32_t c) {
  // UTF-8 needs at most four bytes for a character.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(c, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string to_lower(std::string_view s) {
  std::vector<Unit> units = decode(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (!u.c) {
      out += u.bytes;
    } else if (*u.c == kDottedCapitalI) {
      // One character becomes two, which the one-to-one utf8proc_tolower cannot express; two bytes
      // grow to three.
      out += 'i';
      append(out, kCombiningDot);
    } else if (*u.c == kCapitalSigma) {
      auto at = static_cast<std::ptrdiff_t>(i);
      // Final means a cased letter before and none after. In A, sigma, full stop, the stop is
      // skipped and the text ends, so the final form is used; in A, sigma, B, or for a sigma
      // alone, it is the ordinary one.
      bool final = cased_beyond(units, at - 1, -1) && !cased_beyond(units, at + 1, 1);
      append(out, final ? kFinalSigma : utf8proc_tolower(*u.c));
    } else {
      append(out, utf8proc_tolower(*u.c));
    }
  }
  return out;
}

}  // namespace kestrove_core::text
