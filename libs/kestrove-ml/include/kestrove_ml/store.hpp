#pragma once
// The model store: verified model files in one folder per model under the models folder,
// and the licence record MODEL-LICENSES.md that lists every installed file. Installs are
// assembled in a hidden work folder and renamed into place, so a model folder never mixes
// two installs. Nothing here loads or runs a model.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_ml/error.hpp"
#include "kestrove_ml/manifest.hpp"

namespace kestrove_ml::store {

// The licence record's file name, directly in the models folder.
inline constexpr std::string_view kLicenceRecord = "MODEL-LICENSES.md";

struct InstalledFile {
  std::string name;  // "model.onnx" or "tokenizer.json"
  std::string sha256;
  std::filesystem::path path;  // models folder / model name / file name
  std::string role;            // "model" or "tokenizer"

  bool operator==(const InstalledFile&) const = default;
};

struct InstalledModel {
  std::string name;  // manifest id, or "imported"
  std::string source;
  std::string revision;
  std::string licence;
  std::string origin;                // "fetch" or "import"
  std::vector<InstalledFile> files;  // the model file first, then the tokenizer

  bool operator==(const InstalledModel&) const = default;
};

enum class ModelOrigin : std::uint8_t { Fetch, Import };
// "fetch" or "import".
std::string_view origin_name(ModelOrigin origin);

struct ImportRequest {
  std::filesystem::path model;
  std::optional<std::filesystem::path> tokenizer;
  std::optional<std::filesystem::path> licence_file;
  std::optional<std::string> sha256;
  ModelOrigin origin = ModelOrigin::Import;
};

// --- The licence record --------------------------------------------------------------------

// The record's rows read back: one model per name in order of first appearance, its files in
// row order. Lines that are not rows of seven cells are ignored. Cells are unescaped ("\\",
// "\|", "\n", "\r").
std::vector<InstalledModel> parse_licences(std::string_view text,
                                           const std::filesystem::path& models_dir);
// The whole record text for these models, in the given order, cells escaped.
std::string format_licences(const std::vector<InstalledModel>& models);

// The installed models; a missing record is none. A record that cannot be read (not UTF-8
// included) is Io.
tl::expected<std::vector<InstalledModel>, error::ModelError> read_licences(
    const std::filesystem::path& models_dir);
// Puts one model into the record in place of any rows of the same name, models sorted by
// name. The record is replaced atomically; one that cannot be read is left as it is (Io).
tl::expected<void, error::ModelError> write_licences(const std::filesystem::path& models_dir,
                                                     const InstalledModel& model);

// --- Installing ----------------------------------------------------------------------------

// Copies the files into a fresh folder for `name`, replacing the model's earlier folder, and
// records the model. Each `pinned` digest (lower case) must be that of the copy of its role.
tl::expected<InstalledModel, error::ModelError> install_files(
    const std::filesystem::path& models_dir, const std::string& name, const std::string& source,
    const std::string& revision, const std::string& licence, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& tokenizer, ModelOrigin origin,
    const std::vector<std::pair<manifest::FileRole, std::string>>& pinned = {});

// Downloads and verifies every file of the manifest model `id` (default: the manifest's
// default) in a staging folder, then installs them. A failure leaves the installed model as
// it was and no staging folder.
tl::expected<InstalledModel, error::ModelError> fetch_with_manifest(
    const manifest::Manifest& manifest, const std::filesystem::path& models_dir,
    const std::optional<std::string>& id = std::nullopt);
// The same with the manifest of load_from_env.
tl::expected<InstalledModel, error::ModelError> fetch(
    const std::filesystem::path& models_dir, const std::optional<std::string>& id = std::nullopt);

// Installs a local model file that a manifest entry pins, or that the request's digest vouches
// for together with an allowed licence.
tl::expected<InstalledModel, error::ModelError> import(const ImportRequest& request,
                                                       const std::filesystem::path& models_dir);

// The model file (and tokenizer, when the entry pins one) against the entry's digests.
tl::expected<void, error::ModelError> verify_entry_files(
    const manifest::ModelEntry& entry, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& tokenizer);

// The installed models, as the licence record lists them.
tl::expected<std::vector<InstalledModel>, error::ModelError> info(
    const std::filesystem::path& models_dir);

// The models folder (manifest::models_dir).
std::filesystem::path default_models_dir();

}  // namespace kestrove_ml::store
