/*
 * Verifies Ed25519-signed documents against the built-in key and keeps, per document name, a
 * floor: a signed entry that a later candidate must not fall below in the caller's order. A stored
 * document passes through read_verified, which checks it against its .sig file, and then
 * meets_floor, which compares it with what floor_of gathers from the floor copies. Raising the
 * floor is split: raised_floor computes the new texts and leaves writing them to the caller. Floor
 * files are read afresh on every call, so nothing is cached between calls except libsodium's
 * start-up result.
 */
#include "kestrove_core/signed.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"

namespace kestrove_core::signed_ {

namespace {

// Returns a view into `s`, so the text behind it must outlive the result. Key and signature texts
// may end in a newline, which decode_hex would refuse.
std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// sodium_init gives 0 on first use, 1 when already set up and -1 on failure, hence the >= 0. The
// static runs it once, even with several threads, and a failure sticks for the life of the
// process.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// An empty folder gives the bare name, which is relative to the working directory.
std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.ends_with('/')) return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// Two documents of a few MiB each, escaped.
constexpr std::size_t kMaxFloorBytes = 4 * kMaxDocumentBytes + 4 * kMaxSignatureBytes;

// One copy of the floor file: its entries that still verify, keyed by document name, and
// what was wrong with it. A copy that exists but cannot be read as a whole is damaged for
// every name; an entry that does not verify is damaged for its own name.
struct FloorCopy {
  json::Json kept = json::Json::object();
  bool unreadable = false;
  std::vector<std::string> damaged;
};

FloorCopy read_floor_copy(const std::string& folder) {
  FloorCopy copy;
  auto text = paths::read_regular_file(join(folder, kFloorName), kMaxFloorBytes);
  if (!text) {
    // A missing file is an ordinary empty copy; any other failure to read marks the copy
    // unreadable, so that it is not mistaken for having no floor.
    copy.unreadable = text.error() != std::errc::no_such_file_or_directory;
    return copy;
  }
  auto doc = json::parse_strict(*text);
  if (!doc || !doc->is_object()) {
    copy.unreadable = true;
    return copy;
  }
  for (const auto& [name, entry] : doc->items()) {
    const auto d = entry.is_object() ? entry.find("document") : entry.end();
    const auto s = entry.is_object() ? entry.find("signature") : entry.end();
    // The is_object test must stay first: for a non-object both iterators are end() and must not
    // be dereferenced. The costlier signature check runs last.
    if (!entry.is_object() || d == entry.end() || s == entry.end() || !d->is_string() ||
        !s->is_string() || !verify_release_env(d->get<std::string>(), s->get<std::string>())) {
      copy.damaged.push_back(name);
      continue;
    }
    copy.kept[name] = entry;
  }
  return copy;
}

// The folders that hold a copy of the floor: `folder` itself, and for the configuration folder
// of a home (".config/tessiva/kestrove") also the state folder of that home, so that removing
// or spoiling one file does not remove the floor.
std::vector<std::string> floor_folders(const std::string& folder) {
  // The given folder stays first: floor_text_with takes the front copy as its own, and floor_of
  // prefers earlier copies on a tie.
  std::vector<std::string> out{folder};
  constexpr std::string_view kConfig = "/.config/tessiva/kestrove";
  std::string_view f = folder;
  while (f.size() > 1 && f.ends_with('/')) f.remove_suffix(1);
  // With trailing slashes gone, /h followed by kConfig leaves the prefix /h, and the second folder
  // becomes /h followed by the state path.
  if (f.ends_with(kConfig)) {
    out.push_back(std::string(f.substr(0, f.size() - kConfig.size())) +
                  "/.local/state/tessiva/kestrove");
  }
  return out;
}

// Takes only entries from FloorCopy::kept, whose two fields are known to be strings; nothing is
// checked again here.
SignedDocument entry_document(const json::Json& entry) {
  return SignedDocument{entry["document"].get<std::string>(), entry["signature"].get<std::string>()};
}

}  // namespace

// Merges the copies into the highest verified entry for `name`. Damage is reported by path even
// when another copy still supplies an entry, and damage to other names in a readable copy is
// ignored. Without an order the first entry found wins.
Floor floor_of(const std::string& folder, std::string_view name, const DocumentOrder& order) {
  Floor floor;
  if (!is_configured_env()) return floor;
  const std::string key(name);
  for (const std::string& f : floor_folders(folder)) {
    FloorCopy copy = read_floor_copy(f);
    if (copy.unreadable ||
        std::find(copy.damaged.begin(), copy.damaged.end(), key) != copy.damaged.end()) {
      floor.damaged.push_back(join(f, kFloorName));
    }
    auto it = copy.kept.find(key);
    if (it == copy.kept.end()) continue;
    SignedDocument entry = entry_document(*it);
    if (floor.entry && order) {
      // A later copy must be strictly higher to replace the current entry: issue times 5 then 9
      // give 1 and take the second, while a tie or an undecided order keeps the first.
      auto c = order(entry.document, floor.entry->document);
      if (!c || *c <= 0) continue;
    } else if (floor.entry) {
      continue;
    }
    floor.entry = std::move(entry);
  }
  return floor;
}

bool reset_floor(const std::string& folder) {
  bool all = true;
  for (const std::string& f : floor_folders(folder)) {
    // A copy that is already gone counts as removed, and a failure does not stop the loop, so the
    // other copies are still deleted.
    if (::unlink(join(f, kFloorName).c_str()) != 0 && errno != ENOENT) all = false;
  }
  return all;
}

std::string_view message(SignedError e) {
  switch (e) {
    case SignedError::NotConfigured:
      return "no release signing key is built into this version";
    case SignedError::MalformedKey:
      return "the release signing key is malformed";
    case SignedError::MalformedSignature:
      return "the signature is malformed";
    case SignedError::Mismatch:
      return "the signature does not match; the file was not published by Tessiva or was changed";
  }
  return "";
}

std::string encode_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned because a negative char would index before the digits. 0xab
  // gives 10 and 11, so "ab".
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Strict: blanks, an odd length or a non-hex digit give nothing, while an empty text decodes to an
// empty string. Callers trim first and check the length afterwards.
std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

tl::expected<PublicKey, SignedError> key_from_hex(std::string_view text) {
  auto bytes = decode_hex(trim(text));
  if (!bytes || bytes->size() != 32) return tl::unexpected(SignedError::MalformedKey);
  // This comes before the point check so that 32 zero bytes are reported as NotConfigured and not
  // as a malformed key.
  if (bytes->find_first_not_of('\0') == std::string::npos) {
    return tl::unexpected(SignedError::NotConfigured);
  }
  if (!sodium_ready()) return tl::unexpected(SignedError::MalformedKey);
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  // libsodium's point check also refuses small-order and non-canonical encodings; such a
  // key could never verify under the strict rules anyway.
  if (crypto_core_ed25519_is_valid_point(key.bytes.data()) != 1) {
    return tl::unexpected(SignedError::MalformedKey);
  }
  return key;
}

// The signature text is trimmed and must hold 128 hex digits, but the document is taken byte for
// byte: an added final newline already breaks the match.
tl::expected<void, SignedError> verify_with(const PublicKey& key, std::string_view document,
                                            std::string_view signature_hex) {
  auto sig = decode_hex(trim(signature_hex));
  if (!sig || sig->size() != crypto_sign_BYTES) {
    return tl::unexpected(SignedError::MalformedSignature);
  }
  // When libsodium cannot start, the answer is a refusal, never a pass.
  if (!sodium_ready()) return tl::unexpected(SignedError::Mismatch);
  // libsodium verifies strictly: small-order R or key and non-canonical S are refused.
  int rc = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                       reinterpret_cast<const unsigned char*>(document.data()),
                                       document.size(), key.bytes.data());
  if (rc != 0) return tl::unexpected(SignedError::Mismatch);
  return {};
}

// True only when the key passes every check in key_from_hex, so a malformed key counts as not
// configured here.
bool is_configured_env() { return key_from_hex(RELEASE_KEY_HEX).has_value(); }

tl::expected<void, SignedError> verify_release_env(std::string_view document,
                                                   std::string_view signature_hex) {
  auto key = key_from_hex(RELEASE_KEY_HEX);
  // A key error is returned before the signature is looked at, so a bad signature cannot hide it.
  if (!key) return tl::unexpected(key.error());
  return verify_with(*key, document, signature_hex);
}

// Every failure gives the same empty result. The bytes returned are the very ones verified, so a
// file changed on disk after the read has no effect on them.
std::optional<SignedDocument> read_verified(const std::string& path) {
  if (!is_configured_env()) return std::nullopt;
  auto document = paths::read_regular_file(path, kMaxDocumentBytes);
  if (!document) return std::nullopt;
  auto signature = paths::read_regular_file(path + ".sig", kMaxSignatureBytes);
  if (!signature) return std::nullopt;
  if (!verify_release_env(*document, *signature)) return std::nullopt;
  return SignedDocument{std::move(*document), std::move(*signature)};
}

std::optional<int> issued_order(std::string_view a, std::string_view b) {
  auto issued = [](std::string_view text) -> std::optional<std::int64_t> {
    auto doc = json::parse_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("issued_unix");
    if (it == doc->end() || !it->is_number_integer()) return std::nullopt;
    // A value above INT64_MAX would turn negative in the conversion (2^63 becomes the lowest
    // integer) and rank the latest document as the oldest.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return it->get<std::int64_t>();
  };
  auto x = issued(a);
  auto y = issued(b);
  if (!x || !y) return std::nullopt;
  // Comparing instead of subtracting avoids overflow for times far apart.
  return *x < *y ? -1 : (*y < *x ? 1 : 0);
}

// With an empty order no ranking takes place: this is the first verified entry in folder order.
std::optional<SignedDocument> floor_entry(const std::string& folder, std::string_view name) {
  return floor_of(folder, name, {}).entry;
}

bool meets_floor(const std::string& folder, std::string_view name, std::string_view candidate,
                 const DocumentOrder& order) {
  const Floor floor = floor_of(folder, name, order);
  // A damaged floor with nothing left to compare against is not "no floor": nothing is known
  // to stand above what was verified before, so nothing is taken until the person resets it.
  if (!floor.entry) return floor.damaged.empty();
  // `order` has to be set, since it is called as soon as a floor entry exists. An undecided
  // comparison refuses the candidate.
  auto c = order(candidate, floor.entry->document);
  if (!c) return false;
  // With a floor issued at 100, a candidate of 101 passes and 99 fails; another one of 100 passes
  // only if its bytes are identical.
  return *c > 0 || (*c == 0 && candidate == floor.entry->document);
}

// Gives one path and new text per floor folder and writes nothing. `doc` is neither verified nor
// compared with the present floor here, so that has to happen before the call.
std::vector<std::pair<std::string, std::optional<std::string>>> raised_floor(
    const std::string& folder, std::string_view name, const SignedDocument& doc) {
  json::Json entry = json::Json::object();
  entry["document"] = doc.document;
  entry["signature"] = std::string(trim(doc.signature));
  std::vector<std::pair<std::string, std::optional<json::Json>>> copies;
  std::optional<json::Json> readable;
  for (const std::string& f : floor_folders(folder)) {
    const std::string path = join(f, kFloorName);
    auto text = paths::read_regular_file(path, kMaxFloorBytes);
    std::optional<json::Json> doc_json;
    if (text) {
      if (auto parsed = json::parse_strict(*text); parsed && parsed->is_object()) {
        doc_json = std::move(*parsed);
        if (!readable) readable = doc_json;
      }
      // A file that reads but is not a JSON object arrives here without a value, just like one
      // that could not be read.
      copies.emplace_back(path, std::move(doc_json));
    } else if (text.error() == std::errc::no_such_file_or_directory) {
      copies.emplace_back(path, json::Json::object());
    } else {
      copies.emplace_back(path, std::nullopt);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (auto& [path, copy] : copies) {
    if (!copy) {
      out.emplace_back(path, std::nullopt);
      continue;
    }
    // A missing copy starts again from one that reads; a readable one keeps its other entries
    // exactly as they are, those that do not verify included.
    json::Json next = copy->empty() && readable ? *readable : *copy;
    // If the first copy is missing and the second holds a and b, raising a gives both copies the
    // new a and the old b.
    next[std::string(name)] = entry;
    out.emplace_back(path, json::to_pretty(next));
  }
  return out;
}

// The front copy belongs to `folder` itself. An empty result means that copy could not be read or
// parsed, so there is no text to write.
std::string floor_text_with(const std::string& folder, std::string_view name,
                            const SignedDocument& doc) {
  auto copies = raised_floor(folder, name, doc);
  return copies.front().second.value_or("");
}

std::vector<std::string> floor_copies(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& f : floor_folders(folder)) out.push_back(join(f, kFloorName));
  return out;
}

std::optional<SignedDocument> read_stored(const std::string& folder, std::string_view name,
                                          const DocumentOrder& order) {
  // The signature alone does not suffice, since an older document still verifies; the floor is
  // what refuses it. `name` is both the file name and the key in the floor.
  auto stored = read_verified(join(folder, name));
  if (!stored || !meets_floor(folder, name, stored->document, order)) return std::nullopt;
  return stored;
}

}  // namespace kestrove_core::signed_
