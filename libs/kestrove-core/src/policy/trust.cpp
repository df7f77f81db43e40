/*
 * Keeps a JSON store of approved policy files and answers whether a given path with a given text
 * is in it. An approval ties a file's location to the SHA-256 of its content, so a moved or edited
 * file no longer matches. `read_store` and `write_store` wrap the text conversion with file
 * access, and `is_approved` turns every failure on the way into a plain no.
 */
#include "kestrove_core/policy/trust.hpp"

#include <sodium.h>

#include <algorithm>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/signed.hpp"

namespace kestrove_core::policy::trust {

namespace {

// Upper-case digits are refused, so a hash has one accepted spelling and can be compared as text.
bool is_hex_hash(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string content_hash(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return signed_::encode_hex({reinterpret_cast<const char*>(digest), sizeof digest});
}

// Resolves the folder and then appends the file name as given, so the last part is not resolved
// itself. "policy.yaml" is looked up in ".", and "/policy.yaml" in "/", where the extra case below
// avoids a double slash.
std::optional<std::string> approval_key(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto real = paths::real_path(folder);
  if (!real) return std::nullopt;
  return *real == "/" ? "/" + name : *real + "/" + name;
}

tl::expected<std::vector<Approval>, std::string> parse_store(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_object()) return tl::unexpected(std::string("not a JSON object"));
  auto version = doc->find("version");
  // The type is checked before `get`, so "1" as a string or 1.0 is refused here.
  if (version == doc->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) {
    return tl::unexpected(std::string("unknown or missing version"));
  }
  auto projects = doc->find("projects");
  if (projects == doc->end() || !projects->is_array()) {
    return tl::unexpected(std::string("`projects` is not a list"));
  }
  std::vector<Approval> out;
  for (const auto& entry : *projects) {
    // A malformed entry is skipped and the rest of the list still counts, whereas a wrong version
    // or top-level shape rejects the whole store.
    if (!entry.is_object()) continue;
    auto file = entry.find("file");
    auto hash = entry.find("sha256");
    if (file == entry.end() || hash == entry.end() || !file->is_string() || !hash->is_string()) {
      continue;
    }
    const auto& f = file->get_ref<const std::string&>();
    const auto& h = hash->get_ref<const std::string&>();
    if (f.empty() || f.front() != '/' || !is_hex_hash(h)) continue;
    out.push_back(Approval{f, h});
  }
  return out;
}

std::string store_text(const std::vector<Approval>& approvals) {
  json::Json projects = json::Json::array();
  for (const Approval& a : approvals) {
    json::Json entry = json::Json::object();
    entry["file"] = a.file;
    entry["sha256"] = a.sha256;
    projects.push_back(std::move(entry));
  }
  json::Json doc = json::Json::object();
  doc["version"] = 1;
  doc["projects"] = std::move(projects);
  return json::to_pretty(doc);
}

tl::expected<std::vector<Approval>, std::string> read_store(const std::string& store_path) {
  auto text = paths::read_regular_file(store_path, paths::kSettingsMaxBytes);
  if (!text) {
    // A store that does not exist yet means no approvals; other read errors are passed on with the
    // path in front.
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<Approval>{};
    return tl::unexpected(store_path + ": " + text.error().message());
  }
  auto parsed = parse_store(*text);
  if (!parsed) return tl::unexpected(store_path + ": " + parsed.error());
  return parsed;
}

// Writes the given list as the complete store, without merging. To add an approval, a caller has
// to pass the existing ones along with it.
tl::expected<void, std::string> write_store(const std::string& store_path,
                                            const std::vector<Approval>& approvals) {
  if (auto done = paths::replace_file(store_path, store_text(approvals)); !done) {
    return tl::unexpected(store_path + ": " + done.error().message());
  }
  return {};
}

// The hash covers the `text` passed in; the file at `path` is not read. The answer therefore holds
// for that text alone, and a caller should go on working with the same text.
bool is_approved(const std::string& store_path, const std::string& path, std::string_view text) {
  auto approvals = read_store(store_path);
  if (!approvals || approvals->empty()) return false;
  auto key = approval_key(path);
  if (!key) return false;
  const std::string hash = content_hash(text);
  // Path and hash must match within one entry; a path from one and a hash from another do not add
  // up to an approval.
  return std::any_of(approvals->begin(), approvals->end(),
                     [&](const Approval& a) { return a.file == *key && a.sha256 == hash; });
}

}  // namespace kestrove_core::policy::trust
