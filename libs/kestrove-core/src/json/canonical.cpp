#include "kestrove_core/json/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::json {
namespace {

template <typename Int>
void write_integer(std::string& out, Int value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 bytes hold every 64-bit integer
  out.append(buf, end);
}

tl::expected<void, std::string> checked_string(std::string& out, const std::string& s) {
  if (!text::is_utf8(s)) return tl::unexpected(std::string("string is not valid UTF-8"));
  write_string(out, s);
  return {};
}

tl::expected<void, std::string> write_value(std::string& out, const Json& value, bool sorted) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return {};
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Json::value_t::number_integer:
      write_integer(out, value.get<Json::number_integer_t>());
      return {};
    case Json::value_t::number_unsigned:
      write_integer(out, value.get<Json::number_unsigned_t>());
      return {};
    case Json::value_t::number_float:
      write_float(out, value.get<double>());
      return {};
    case Json::value_t::string:
      return checked_string(out, value.get_ref<const std::string&>());
    case Json::value_t::binary:
      return tl::unexpected(std::string("binary values have no JSON text"));
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (auto r = write_value(out, element, sorted); !r) return r;
      }
      out += ']';
      return {};
    }
    case Json::value_t::object: {
      std::vector<const std::pair<const std::string, Json>*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
      if (sorted) {
        // std::string compares as unsigned bytes, which is the byte order of the UTF-8 text.
        std::sort(members.begin(), members.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
      }
      out += '{';
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ',';
        first = false;
        if (auto r = checked_string(out, member->first); !r) return r;
        out += ':';
        if (auto r = write_value(out, member->second, sorted); !r) return r;
      }
      out += '}';
      return {};
    }
  }
  return tl::unexpected(std::string("unknown JSON value type"));
}

}  // namespace

tl::expected<void, std::string> write_canonical(std::string& out, const Json& value) {
  return write_value(out, value, true);
}

tl::expected<void, std::string> write_ordered(std::string& out, const Json& value) {
  return write_value(out, value, false);
}

void write_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form: "d.ddde±XX".
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;  // 40 bytes hold every double in this form
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  int n = static_cast<int>(digits.size());

  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  write_integer(out, std::abs(exponent));
}

void write_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(utf8, run, utf8.size() - run);
  out += '"';
}

}  // namespace kestrove_core::json
