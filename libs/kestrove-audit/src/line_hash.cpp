#include "kestrove_audit/line_hash.hpp"

// SHA-256 from Nettle: it uses the processor's SHA instructions where it has them, and brings no
// provider tables that every `kestrove hook` process would have to relocate (and copy page by
// page) at start, as OpenSSL's EVP layer does.
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "kestrove_core/json/canonical.hpp"

namespace kestrove_audit::line_hash {
namespace {

// Deeper values are left to the full reader, which knows its own depth limit.
constexpr int kMaxDepth = 64;

using Member = LineHasher::Member;

// The bytes a string's text cannot simply be copied past: the quotation mark, the backslash and
// the control characters (which JSON allows only escaped).
constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // A string whose escapes are the ones the canonical form writes itself, as its text with the
  // quotation marks; `plain` tells whether it has no escape at all.
  std::optional<std::string_view> string(bool& plain) {
    std::size_t start = pos_;
    if (!take('"')) return std::nullopt;
    plain = true;
    while (pos_ < text_.size()) {
      // Eight bytes at a time while none of them is a stop: no byte below 0x20, none equal to
      // the quotation mark or the backslash (the usual bit tricks for a zero or a small byte).
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      while (pos_ + 8 <= text_.size()) {
        std::uint64_t w;
        std::memcpy(&w, text_.data() + pos_, 8);
        std::uint64_t quote = w ^ (kOnes * '"');
        std::uint64_t slash = w ^ (kOnes * '\\');
        std::uint64_t found =
            ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
        if (found & kHigh) break;
        pos_ += 8;
      }
      while (pos_ < text_.size() && !kStops[static_cast<unsigned char>(text_[pos_])]) ++pos_;
      if (pos_ == text_.size()) break;
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return text_.substr(start, pos_ - start);
      }
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      plain = false;
      if (pos_ + 1 >= text_.size()) return std::nullopt;
      char e = text_[pos_ + 1];
      if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') {
        pos_ += 2;
        continue;
      }
      // \u00XX in lower-case hex, only for the control characters without a short escape.
      if (e != 'u' || pos_ + 6 > text_.size()) return std::nullopt;
      std::string_view hex = text_.substr(pos_ + 2, 4);
      auto digit = [](char h) {
        return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
      };
      if (hex[0] != '0' || hex[1] != '0' || digit(hex[2]) < 0 || digit(hex[2]) > 1 ||
          digit(hex[3]) < 0) {
        return std::nullopt;
      }
      int value = digit(hex[2]) * 16 + digit(hex[3]);
      if (value == '\b' || value == '\t' || value == '\n' || value == '\f' || value == '\r') {
        return std::nullopt;
      }
      pos_ += 6;
    }
    return std::nullopt;
  }

  // A number token as JSON spells it.
  std::optional<std::string_view> number(bool& integer) {
    std::size_t start = pos_;
    take('-');
    if (take('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return std::nullopt;
    }
    integer = true;
    if (take('.')) {
      integer = false;
      if (!(peek() >= '0' && peek() <= '9')) return std::nullopt;
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (take('e') || take('E')) {
      integer = false;
      if (!take('+')) take('-');
      if (!(peek() >= '0' && peek() <= '9')) return std::nullopt;
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The canonical text of a number: integers as they are written (the reader takes "-0" for the
// integer 0), floats in the shortest form that reads back the same. Integers that might not fit
// 64 bits and floats that are not finite are left to the full reader.
bool canonical_number(std::string& out, std::string_view token, bool integer) {
  if (integer) {
    std::size_t digits = token.size() - (token.front() == '-' ? 1 : 0);
    if (digits > 18) return false;
    out += token == "-0" ? std::string_view("0") : token;
    return true;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
    return false;
  }
  kestrove_core::json::write_float(out, value);
  return true;
}

class Canonical {
 public:
  Canonical(Scan& scan, std::deque<std::string>& buffers, std::deque<std::vector<Member>>& members)
      : scan_(scan), buffers_(buffers), members_(members) {}

  bool value(std::string& out, int depth) {
    switch (scan_.peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        bool plain = true;
        auto s = scan_.string(plain);
        if (!s) return false;
        out += *s;
        return true;
      }
      case 't':
        if (!scan_.literal("true")) return false;
        out += "true";
        return true;
      case 'f':
        if (!scan_.literal("false")) return false;
        out += "false";
        return true;
      case 'n':
        if (!scan_.literal("null")) return false;
        out += "null";
        return true;
      default: {
        bool integer = true;
        auto token = scan_.number(integer);
        return token && canonical_number(out, *token, integer);
      }
    }
  }

 private:
  bool array(std::string& out, int depth) {
    if (depth > kMaxDepth) return false;
    scan_.take('[');
    out += '[';
    if (scan_.take(']')) {
      out += ']';
      return true;
    }
    for (;;) {
      if (!value(out, depth)) return false;
      if (scan_.take(']')) break;
      if (!scan_.take(',')) return false;
      out += ',';
    }
    out += ']';
    return true;
  }

  bool object(std::string& out, int depth) {
    if (depth > kMaxDepth) return false;
    scan_.take('{');
    if (scan_.take('}')) {
      out += "{}";
      return true;
    }
    if (buffers_.size() < static_cast<std::size_t>(depth)) buffers_.resize(depth);
    if (members_.size() < static_cast<std::size_t>(depth)) members_.resize(depth);
    std::string& buf = buffers_[depth - 1];
    std::vector<Member>& members = members_[depth - 1];
    buf.clear();
    members.clear();
    for (;;) {
      bool plain = true;
      auto key = scan_.string(plain);
      if (!key || !plain || !scan_.take(':')) return false;
      Member m;
      m.key = key->substr(1, key->size() - 2);
      m.begin = buf.size();
      if (!value(buf, depth)) return false;
      m.end = buf.size();
      members.push_back(m);
      if (scan_.take('}')) break;
      if (!scan_.take(',')) return false;
    }
    // Byte order of the keys; a repeated key is the full reader's error to report.
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (members[i].key == members[i - 1].key) return false;
    }
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) out += ',';
      out += '"';
      out += members[i].key;
      out += "\":";
      out.append(buf, members[i].begin, members[i].end - members[i].begin);
    }
    out += '}';
    return true;
  }

  Scan& scan_;
  std::deque<std::string>& buffers_;
  std::deque<std::vector<Member>>& members_;
};

constexpr std::array<std::string_view, 10> kKeys = {"ts",        "agent",   "session", "action",
                                                    "decision",  "rule_id", "risk",    "approver",
                                                    "prev_hash", "hash"};
constexpr std::array<std::string_view, 5> kAgents = {"claude", "cursor", "codex", "mcp", "shim"};
constexpr std::array<std::string_view, 3> kDecisions = {"allow", "ask", "deny"};

// The index of an entry key in `kKeys`, told apart by its length (and, where two keys share a
// length, its first letter) before the whole key is compared.
std::optional<std::size_t> key_index(std::string_view key) {
  static constexpr std::array<int, 10> kByLength = {-1, -1, 0, -1, 9, 1, 3, 5, 7, 8};
  if (key.size() >= kByLength.size() || kByLength[key.size()] < 0) return std::nullopt;
  auto index = static_cast<std::size_t>(kByLength[key.size()]);
  if (index == 9 && key[0] == 'r') index = 6;  // risk beside hash
  if (index == 5 && key[0] == 's') index = 2;  // session beside rule_id
  if (index == 7 && key[0] == 'd') index = 4;  // decision beside approver
  if (kKeys[index] != key) return std::nullopt;
  return index;
}

bool one_of(std::string_view quoted, const auto& names) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  return std::find(names.begin(), names.end(), inner) != names.end();
}

}  // namespace

struct LineHasher::Digest {
  sha256_ctx ctx;
};

LineHasher::LineHasher() : digest_(std::make_unique<Digest>()) {}
LineHasher::~LineHasher() = default;

std::optional<LineHashes> LineHasher::hashes(std::string_view line) {
  Scan scan(line);
  Canonical canonical(scan, buffers_, members_);
  std::string& scratch = action_;
  std::array<std::string_view, kKeys.size()> values{};  // the texts of the scalar members
  std::array<bool, kKeys.size()> seen{};
  double risk = 0;
  scratch.clear();  // the action's canonical text
  if (!scan.take('{')) return std::nullopt;
  for (;;) {
    bool plain = true;
    auto key = scan.string(plain);
    if (!key || !plain || !scan.take(':')) return std::nullopt;
    auto found = key_index(key->substr(1, key->size() - 2));
    if (!found) return std::nullopt;
    auto index = *found;
    auto it = kKeys.begin() + static_cast<std::ptrdiff_t>(index);
    if (seen[index]) return std::nullopt;
    seen[index] = true;
    const std::string_view name = *it;
    if (name == "action") {
      if (!canonical.value(scratch, 0)) return std::nullopt;
    } else if (name == "risk") {
      bool integer = true;
      auto token = scan.number(integer);
      if (!token) return std::nullopt;
      if (integer && token->size() - (token->front() == '-' ? 1 : 0) > 18) return std::nullopt;
      auto [end, ec] = std::from_chars(token->data(), token->data() + token->size(), risk);
      if (ec != std::errc() || end != token->data() + token->size() || !std::isfinite(risk)) {
        return std::nullopt;
      }
      if (integer && risk == 0) risk = 0;  // the reader takes "-0" for the integer 0
    } else if ((name == "rule_id" || name == "approver") && scan.literal("null")) {
      values[index] = "null";
    } else {
      auto text = scan.string(plain);
      if (!text) return std::nullopt;
      // The hashes are taken as they are, so they must need no unescaping.
      if ((name == "prev_hash" || name == "hash") && !plain) return std::nullopt;
      if (name == "agent" && !one_of(*text, kAgents)) return std::nullopt;
      if (name == "decision" && !one_of(*text, kDecisions)) return std::nullopt;
      values[index] = *text;
    }
    if (scan.take('}')) break;
    if (!scan.take(',')) return std::nullopt;
  }
  if (!scan.at_end()) return std::nullopt;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (seen[i]) continue;
    if (kKeys[i] != "rule_id" && kKeys[i] != "approver") return std::nullopt;
    values[i] = "null";
  }
  auto value = [&](std::string_view name) {
    return values[static_cast<std::size_t>(std::find(kKeys.begin(), kKeys.end(), name) -
                                           kKeys.begin())];
  };
  LineHashes out;
  out.prev_hash = value("prev_hash").substr(1, value("prev_hash").size() - 2);
  out.hash = value("hash").substr(1, value("hash").size() - 2);

  // The members in byte order of their keys, as the entry's canonical form has them.
  std::string& text = canonical_;
  text.clear();
  std::string risk_text;
  kestrove_core::json::write_float(risk_text, risk);
  const std::array<std::pair<std::string_view, std::string_view>, 9> members = {{
      {"action", scratch},
      {"agent", value("agent")},
      {"approver", value("approver")},
      {"decision", value("decision")},
      {"prev_hash", value("prev_hash")},
      {"risk", risk_text},
      {"rule_id", value("rule_id")},
      {"session", value("session")},
      {"ts", value("ts")},
  }};
  text += '{';
  for (const auto& [name, member] : members) {
    if (text.size() > 1) text += ',';
    text += '"';
    text += name;
    text += "\":";
    text += member;
  }
  text += '}';

  // The same SHA-256 as the entry's own hash; this library's form uses the processor's SHA
  // instructions where it has them, which is most of what makes this check fast.
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_ctx* ctx = &digest_->ctx;
  sha256_init(ctx);
  sha256_update(ctx, out.prev_hash.size(), reinterpret_cast<const std::uint8_t*>(out.prev_hash.data()));
  sha256_update(ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  sha256_digest(ctx, SHA256_DIGEST_SIZE, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  out.computed.resize(64);
  for (unsigned i = 0; i < 32; ++i) {
    out.computed[2 * i] = kHex[digest[i] >> 4];
    out.computed[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace kestrove_audit::line_hash
