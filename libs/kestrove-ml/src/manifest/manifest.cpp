/*
 * Turns a YAML model list, built in or named by an environment variable, into a checked Manifest.
 * Reading is nested: the manifest reader calls the entry reader, which calls the file reader, and
 * the first YAML error travels back up to become an invalid-manifest error. The checks on version,
 * ids, licences and files run only once the whole document has been read. Lookups return pointers
 * into the Manifest's own models, so it must outlive them and its models must not be changed
 * meanwhile.
 */
#include "kestrove_ml/manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_core/yaml/reader.hpp"
#include "kestrove_ml/licence.hpp"

namespace kestrove_ml::manifest {

using error::ModelError;
using kestrove_core::yaml::Value;
namespace yaml = kestrove_core::yaml;

namespace {

using Done = tl::expected<void, yaml::Error>;

constexpr std::array<std::string_view, 3> kManifestKeys = {"version", "default", "models"};
constexpr std::array<std::string_view, 5> kEntryKeys = {"id", "source", "revision", "license",
                                                        "files"};
// The position of a key here is its case number in read_file, so reordering the names means
// renumbering the switch. The other key arrays are tied to their readers in the same way.
constexpr std::array<std::string_view, 5> kFileKeys = {"role", "name", "url", "sha256", "size"};
// role_name indexes this array with the enumerator's value, so the order must follow FileRole.
constexpr std::array<std::string_view, 2> kRoles = {"model", "tokenizer"};
constexpr yaml::Fields kManifestFields{"struct Manifest", kManifestKeys, 0b111};
constexpr yaml::Fields kEntryFields{"struct ModelEntry", kEntryKeys, 0b11111};
constexpr yaml::Fields kFileFields{"struct ModelFile", kFileKeys, 0b1011};

template <typename T, typename R>
Done put(T& out, R&& result) {
  if (!result) return tl::unexpected(std::move(result.error()));
  out = std::move(*result);
  return {};
}

tl::expected<ModelFile, yaml::Error> read_file(const Value& v) {
  ModelFile f;
  auto r = yaml::read_mapping(v, kFileFields, [&](std::size_t key, const Value& value) -> Done {
    switch (key) {
      case 0:
        return put(f.role, yaml::read_name<FileRole>(value, kRoles));
      case 1:
        return put(f.name, yaml::read_text(value));
      case 2:
        // An explicit null is accepted and leaves the url as it was initialised.
        if (value.is_null()) return {};
        return put(f.url, yaml::read_text(value));
      case 3:
        return put(f.sha256, yaml::read_text(value));
      // Key 4, the size.
      default:
        return put(f.size, yaml::read_u64(value));
    }
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return f;
}

tl::expected<ModelEntry, yaml::Error> read_entry(const Value& v) {
  ModelEntry e;
  auto r = yaml::read_mapping(v, kEntryFields, [&](std::size_t key, const Value& value) -> Done {
    switch (key) {
      case 0:
        return put(e.id, yaml::read_text(value));
      case 1:
        return put(e.source, yaml::read_text(value));
      case 2:
        return put(e.revision, yaml::read_text(value));
      case 3:
        return put(e.license, yaml::read_text(value));
      default:
        // Each element of the list goes through read_file, so an error in one file fails the whole
        // entry.
        return put(e.files, yaml::read_sequence(value, read_file));
    }
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return e;
}

tl::unexpected<ModelError> invalid(std::string message) {
  return tl::unexpected(ModelError(error::InvalidManifest{std::move(message)}));
}

// The id names a folder directly under the models folder and a cell of the licence record:
// it may not climb out of the folder, hide itself, or break a record row.
bool valid_folder_name(std::string_view id) {
  // The leading dot test rejects ".." as well as hidden names, while "a..b" passes. The pipe and
  // line breaks are what would split a record row.
  return !id.empty() && !id.starts_with('.') && id.find_first_of("/\\|\n\r") == std::string::npos;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds ASCII letters only, independent of the locale.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

tl::expected<std::string, ModelError> read_text_file(const std::filesystem::path& path) {
  auto text = kestrove_core::paths::read_regular_file(path.string());
  if (!text) return tl::unexpected(ModelError::io(text.error().value()));
  // Checked here so that both the YAML parser and the licence recogniser receive valid UTF-8.
  if (!kestrove_core::text::is_utf8(*text)) {
    return tl::unexpected(ModelError::io_text("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

}  // namespace

std::string_view role_name(FileRole role) { return kRoles[static_cast<std::size_t>(role)]; }

tl::expected<void, ModelError> ModelEntry::refuse_if_unlisted() const {
  // The list match is case-sensitive, and the error carries the licence text as the manifest wrote
  // it.
  if (!licence::is_allowed(license))
    return tl::unexpected(ModelError(error::LicenceNotAllowed{license}));
  return {};
}

bool built_in_source_configured() { return KESTROVE_MODEL_SOURCE_CONFIGURED != 0; }

tl::expected<Manifest, ModelError> Manifest::load_from_env() {
  const char* named = std::getenv("KESTROVE_MODEL_MANIFEST");
  // Only an unset variable selects the built-in manifest; one set to an empty string is still
  // taken as a path. Both sources go through the same parse and its checks.
  if (named == nullptr) return parse(kBuiltInManifest);
  auto text = read_text_file(named);
  if (!text) return tl::unexpected(text.error());
  return parse(*text);
}

tl::expected<Manifest, ModelError> Manifest::parse(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc) return invalid(doc.error().to_string());
  Manifest m;
  auto r = yaml::read_mapping(Value(*doc), kManifestFields,
                              [&](std::size_t key, const Value& value) -> Done {
                                switch (key) {
                                  case 0:
                                    return put(m.version, yaml::read_u32(value));
                                  case 1:
                                    return put(m.default_, yaml::read_text(value));
                                  default:
                                    return put(m.models, yaml::read_sequence(value, read_entry));
                                }
                              });
  if (!r) return invalid(r.error().to_string());
  // Runs after the mapping is read, so a document that does not fit the expected shape reports a
  // reading error before its version is considered.
  if (m.version != 1) return invalid(fmt::format("unsupported version {}", m.version));
  if (m.models.empty()) return invalid("no models listed");
  for (const ModelEntry& entry : m.models) {
    if (!valid_folder_name(entry.id)) {
      return invalid(fmt::format("model id `{}` is not a valid folder name", entry.id));
    }
    auto allowed = entry.refuse_if_unlisted();
    // Passed on unchanged, so a refused licence stays distinguishable from an invalid manifest.
    if (!allowed) return tl::unexpected(allowed.error());
    bool has_model = false;
    // A tokenizer alone is not enough: an entry needs at least one file with the model role.
    for (const ModelFile& f : entry.files) has_model = has_model || f.role == FileRole::Model;
    if (!has_model) return invalid(fmt::format("model `{}` has no ONNX file", entry.id));
  }
  return m;
}

// parse does not compare the default id with the listed ones, so a default that names no entry is
// reported here. With duplicate ids the first entry wins.
tl::expected<const ModelEntry*, ModelError> Manifest::default_entry() const {
  for (const ModelEntry& entry : models) {
    if (entry.id == default_) return &entry;
  }
  return tl::unexpected(ModelError(error::UnknownModel{default_}));
}

const ModelEntry* Manifest::find_by_sha256(std::string_view digest) const {
  for (const ModelEntry& entry : models) {
    for (const ModelFile& f : entry.files) {
      // Tokenizer digests are ignored. Case is folded because the manifest's digest is kept as
      // written. The first match in manifest order is returned, and null if there is none.
      if (f.role == FileRole::Model && equal_ignoring_case(f.sha256, digest)) return &entry;
    }
  }
  return nullptr;
}

std::filesystem::path models_dir() {
  if (const char* dir = std::getenv("KESTROVE_MODELS_DIR")) return dir;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // When the working directory cannot be determined, the result is the relative path "./models"
  // instead of an error.
  if (ec) cwd = ".";
  return cwd / "models";
}

tl::expected<std::string, ModelError> licence_from_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return tl::unexpected(text.error());
  // The identifier found may be one that is not on the allow list; this function only reports what
  // the text says.
  auto id = licence::parse_licence_text(*text);
  if (!id) return tl::unexpected(ModelError(error::LicenceMissing{}));
  return std::move(*id);
}

}  // namespace kestrove_ml::manifest
