#pragma once
// The pinned model manifest: which models the store may install, where each comes from, its
// data licence, and the SHA-256 of every file. One is built in; KESTROVE_MODEL_MANIFEST can
// name a file that replaces it. It is read afresh by every operation that needs it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_ml/error.hpp"

namespace kestrove_ml::manifest {

// The built-in manifest's YAML text.
extern const std::string_view kBuiltInManifest;

enum class FileRole : std::uint8_t { Model, Tokenizer };
// "model" or "tokenizer".
std::string_view role_name(FileRole role);

struct ModelFile {
  FileRole role = FileRole::Model;
  std::string name;                   // as published
  std::optional<std::string> url;     // without one the file can only be imported
  std::string sha256;                 // hexadecimal, compared without regard to letter case
  std::optional<std::uint64_t> size;  // bytes; bounds the download when given
};

struct ModelEntry {
  std::string id;  // the model's folder in the store and its name in the licence record
  std::string source;
  std::string revision;
  std::string license;  // SPDX identifier of the model's data licence
  std::vector<ModelFile> files;

  // LicenceNotAllowed when the entry's licence is not on the allow-list.
  tl::expected<void, error::ModelError> refuse_if_unlisted() const;
};

struct Manifest {
  std::uint32_t version = 0;
  std::string default_;  // the id `model fetch` installs; not checked when loading
  std::vector<ModelEntry> models;

  // The file named by KESTROVE_MODEL_MANIFEST (unreadable: Io), else the built-in manifest.
  static tl::expected<Manifest, error::ModelError> load_from_env();
  // Reads and checks a manifest: one YAML document without unknown or missing keys, version
  // 1, at least one model, and for each model a valid folder name as id, an allowed licence
  // and a file of role "model".
  static tl::expected<Manifest, error::ModelError> parse(std::string_view text);

  // The first entry whose id is `default_`, or UnknownModel.
  tl::expected<const ModelEntry*, error::ModelError> default_entry() const;
  // The first entry with a model file (tokenizers never count) of this digest, ignoring ASCII
  // letter case; null when none.
  const ModelEntry* find_by_sha256(std::string_view digest) const;
};

// Whether this build was given the hub and the digests of the built-in manifest's download;
// without them the built-in manifest names no source to fetch from (import still works).
bool built_in_source_configured();

// KESTROVE_MODELS_DIR when set (even empty), else "models" in the working folder.
std::filesystem::path models_dir();

// The licence a licence file names (read as UTF-8 text; failure: Io); LicenceMissing when it
// names none that can be recognised.
tl::expected<std::string, error::ModelError> licence_from_file(const std::filesystem::path& path);

}  // namespace kestrove_ml::manifest
