#include "kestrove_ml/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ml/fetch.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_ml/licence.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "kestrove_platform/unnamed_file.hpp"

namespace kestrove_ml::store {

using error::ModelError;
using kestrove_platform::UniqueFd;
using manifest::FileRole;
using manifest::Manifest;
using manifest::ModelEntry;
namespace fs = std::filesystem;

namespace {

tl::unexpected<ModelError> io_failure(int code) { return tl::unexpected(ModelError::io(code)); }
tl::unexpected<ModelError> io_failure(const std::error_code& ec) { return io_failure(ec.value()); }

void remove_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string shown(const fs::path& path) { return kestrove_core::paths::display(path.native()); }

// Copies a regular file into an unnamed file in `work`, read-only, and answers that file;
// what is at `from` is checked after opening it without blocking, so a FIFO put in a file's
// place cannot hang the copy. No other process can reach the copy until it is linked.
tl::expected<UniqueFd, ModelError> copy_unnamed(const fs::path& from, const fs::path& work) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return io_failure(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return io_failure(errno);
  if (!S_ISREG(st.st_mode)) return io_failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  auto out = kestrove_platform::unnamed_file(work.string(), 0444);
  if (!out) return io_failure(out.error());
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out->get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return io_failure(errno);
      }
      done += w;
    }
  }
  return std::move(*out);
}

// The digest of the file the descriptor is open on, read through that descriptor's file.
tl::expected<std::string, ModelError> digest_held(int fd) {
  return hash::sha256_file(kestrove_platform::descriptor_path(fd));
}

// One file copied into the work folder, hashed through the copy itself, and described as it
// will be once installed; the copy stays open so that it can be checked again in place.
struct PlacedFile {
  InstalledFile file;
  UniqueFd held;
};

tl::expected<PlacedFile, ModelError> place(const fs::path& source, const fs::path& work,
                                           const fs::path& model_dir, std::string name,
                                           std::string role) {
  auto copy = copy_unnamed(source, work);
  if (!copy) return tl::unexpected(copy.error());
  auto digest = digest_held(copy->get());
  if (!digest) return tl::unexpected(digest.error());
  if (auto linked = kestrove_platform::link_unnamed(copy->get(), (work / name).string());
      !linked) {
    return io_failure(linked.error());
  }
  fs::path installed = model_dir / name;
  return PlacedFile{
      InstalledFile{std::move(name), std::move(*digest), std::move(installed), std::move(role)},
      std::move(*copy)};
}

const manifest::ModelFile* first_of_role(const ModelEntry& entry, FileRole role) {
  for (const manifest::ModelFile& f : entry.files) {
    if (f.role == role) return &f;
  }
  return nullptr;
}

}  // namespace

std::string_view origin_name(ModelOrigin origin) {
  return origin == ModelOrigin::Fetch ? "fetch" : "import";
}

tl::expected<InstalledModel, ModelError> install_files(
    const fs::path& models_dir, const std::string& name, const std::string& source,
    const std::string& revision, const std::string& licence, const fs::path& model,
    const std::optional<fs::path>& tokenizer, ModelOrigin origin,
    const std::vector<std::pair<FileRole, std::string>>& pinned) {
  const fs::path model_dir = models_dir / name;
  const fs::path work = models_dir / ("." + name + ".install");
  remove_quietly(work);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return io_failure(ec);

  InstalledModel installed{name, source, revision, licence, std::string(origin_name(origin)), {}};
  std::vector<UniqueFd> held;
  auto model_file = place(model, work, model_dir, "model.onnx", "model");
  if (!model_file) {
    remove_quietly(work);
    return tl::unexpected(model_file.error());
  }
  installed.files.push_back(std::move(model_file->file));
  held.push_back(std::move(model_file->held));
  if (tokenizer) {
    auto tokenizer_file = place(*tokenizer, work, model_dir, "tokenizer.json", "tokenizer");
    if (!tokenizer_file) {
      remove_quietly(work);
      return tl::unexpected(tokenizer_file.error());
    }
    installed.files.push_back(std::move(tokenizer_file->file));
    held.push_back(std::move(tokenizer_file->held));
  }
  // The copies that will be renamed into place are what must match: a source file changed
  // after it was checked is refused here, before the record names it.
  for (const auto& [role, digest] : pinned) {
    std::string_view role_text = role == FileRole::Tokenizer ? "tokenizer" : "model";
    auto file = std::find_if(installed.files.begin(), installed.files.end(),
                             [&](const InstalledFile& f) { return f.role == role_text; });
    if (file == installed.files.end() || file->sha256 != digest) {
      remove_quietly(work);
      return tl::unexpected(ModelError(error::ShaMismatch{
          file == installed.files.end() ? std::string(role_text) : file->name, digest,
          file == installed.files.end() ? std::string() : file->sha256}));
    }
  }

  // The record is read and rewritten before the installed files are touched: a record that
  // cannot be read (or written) leaves the installed model whole.
  auto before = read_licences(models_dir);
  if (!before) {
    remove_quietly(work);
    return tl::unexpected(before.error());
  }
  auto recorded = write_licences(models_dir, installed);
  if (!recorded) {
    remove_quietly(work);
    return tl::unexpected(recorded.error());
  }
  auto swapped = [&]() -> std::error_code {
    remove_quietly(model_dir);
    fs::create_directories(models_dir, ec);
    if (!ec) fs::rename(work, model_dir, ec);
    return ec;
  }();
  auto restore_record = [&] {
    // The record names what is installed, so its earlier rows come back.
    (void)kestrove_core::paths::replace_file((models_dir / kLicenceRecord).string(),
                                             format_licences(*before));
  };
  if (swapped) {
    restore_record();
    remove_quietly(work);
    return io_failure(swapped);
  }
  // In place, each name must still be the checked copy with the checked bytes: a file put in
  // its stead, or rewritten, while the folder was assembled is never left installed.
  for (std::size_t i = 0; i < installed.files.size(); ++i) {
    const InstalledFile& f = installed.files[i];
    auto now = digest_held(held[i].get());
    if (!kestrove_platform::names_file(f.path.string(), held[i].get()) || !now ||
        *now != f.sha256) {
      remove_quietly(model_dir);
      restore_record();
      return tl::unexpected(
          ModelError::io_text(f.name + " was changed while it was installed; nothing was installed"));
    }
  }
  return installed;
}

tl::expected<InstalledModel, ModelError> fetch_with_manifest(const Manifest& manifest,
                                                             const fs::path& models_dir,
                                                             const std::optional<std::string>& id) {
  const std::string& wanted = id ? *id : manifest.default_;
  const ModelEntry* entry = nullptr;
  for (const ModelEntry& e : manifest.models) {
    if (e.id == wanted) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return tl::unexpected(ModelError(error::UnknownModel{wanted}));
  auto allowed = entry->refuse_if_unlisted();
  if (!allowed) return tl::unexpected(allowed.error());

  const fs::path staging = models_dir / ("." + entry->id + ".staging");
  remove_quietly(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return io_failure(ec);

  // The digest of each file as it was written, checked before the next download starts; the
  // install below copies the staged files and checks the copies against the same pins.
  std::vector<std::pair<FileRole, std::string>> pinned;
  for (const manifest::ModelFile& f : entry->files) {
    tl::expected<void, ModelError> step;
    if (!f.url) {
      step = tl::unexpected(ModelError(error::NoDownloadUrl{f.name}));
    } else {
      // The staged name comes from the role: a manifest file name never picks a path.
      const std::string staged = f.role == FileRole::Tokenizer ? "tokenizer.json" : "model.onnx";
      fetch::Limits limits;
      if (f.size) limits.max_bytes = *f.size;
      auto written = fetch::download(*f.url, staging / staged, limits);
      if (!written) {
        step = tl::unexpected(written.error());
      } else if (!hash::same_digest(*written, f.sha256)) {
        step =
            tl::unexpected(ModelError(error::ShaMismatch{staged, hash::lower(f.sha256), *written}));
      } else {
        pinned.emplace_back(f.role, hash::lower(f.sha256));
      }
    }
    if (!step) {
      remove_quietly(staging);
      return tl::unexpected(step.error());
    }
  }

  const fs::path staged_tokenizer = staging / "tokenizer.json";
  std::optional<fs::path> tokenizer;
  if (is_regular(staged_tokenizer)) tokenizer = staged_tokenizer;
  auto installed =
      install_files(models_dir, entry->id, entry->source, entry->revision, entry->license,
                    staging / "model.onnx", tokenizer, ModelOrigin::Fetch, pinned);
  remove_quietly(staging);
  return installed;
}

tl::expected<InstalledModel, ModelError> fetch(const fs::path& models_dir,
                                               const std::optional<std::string>& id) {
  const bool built_in = std::getenv("KESTROVE_MODEL_MANIFEST") == nullptr;
  auto manifest = Manifest::load_from_env();
  if (!manifest) return tl::unexpected(manifest.error());
  // Refused before any download starts: the unconfigured built-in manifest's addresses name a
  // host that does not exist, and trying one would only send a name query out and fail
  // obscurely.
  if (built_in && !manifest::built_in_source_configured()) {
    const std::string& wanted = id ? *id : manifest->default_;
    for (const ModelEntry& e : manifest->models) {
      if (e.id == wanted &&
          std::any_of(e.files.begin(), e.files.end(),
                      [](const manifest::ModelFile& f) { return f.url.has_value(); }))
        return tl::unexpected(ModelError(error::NotConfigured{}));
    }
  }
  return fetch_with_manifest(*manifest, models_dir, id);
}

tl::expected<void, ModelError> verify_entry_files(const ModelEntry& entry, const fs::path& model,
                                                  const std::optional<fs::path>& tokenizer) {
  if (const manifest::ModelFile* pinned = first_of_role(entry, FileRole::Model)) {
    auto verified = hash::verify_sha256(model, pinned->sha256);
    if (!verified) return tl::unexpected(verified.error());
  }
  const manifest::ModelFile* pinned_tokenizer = first_of_role(entry, FileRole::Tokenizer);
  if (pinned_tokenizer == nullptr) return {};
  if (!tokenizer) {
    fs::path expected = model;
    expected.replace_filename(pinned_tokenizer->name);
    return tl::unexpected(ModelError(error::TokenizerNotFound{expected}));
  }
  auto verified = hash::verify_sha256(*tokenizer, pinned_tokenizer->sha256);
  if (!verified) return tl::unexpected(verified.error());
  return {};
}

tl::expected<InstalledModel, ModelError> import(const ImportRequest& request,
                                                const fs::path& models_dir) {
  if (!is_regular(request.model)) {
    return tl::unexpected(ModelError(error::ModelNotFound{request.model}));
  }
  std::optional<fs::path> tokenizer;
  if (request.tokenizer) {
    if (!is_regular(*request.tokenizer)) {
      return tl::unexpected(ModelError(error::TokenizerNotFound{*request.tokenizer}));
    }
    tokenizer = request.tokenizer;
  } else {
    fs::path sibling = request.model;
    sibling.replace_filename("tokenizer.json");
    if (is_regular(sibling)) tokenizer = sibling;
  }

  auto digest = hash::sha256_file(request.model);
  if (!digest) return tl::unexpected(digest.error());
  if (request.sha256) {
    // The same comparison as a pinned file's, naming this file in the mismatch.
    std::string expected = *request.sha256;
    for (char& c : expected) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (expected != *digest) {
      std::string name =
          request.model.has_filename() ? shown(request.model.filename()) : shown(request.model);
      return tl::unexpected(ModelError(error::ShaMismatch{name, expected, *digest}));
    }
  }

  auto manifest = Manifest::load_from_env();
  if (!manifest) return tl::unexpected(manifest.error());
  const ModelEntry* entry = manifest->find_by_sha256(*digest);
  if (entry == nullptr && !request.sha256) return tl::unexpected(ModelError(error::NoShaPin{}));

  std::string name = "imported";
  std::string source = shown(request.model);
  std::string revision = "local";
  std::string licence;
  if (entry != nullptr) {
    auto allowed = entry->refuse_if_unlisted();
    if (!allowed) return tl::unexpected(allowed.error());
    auto verified = verify_entry_files(*entry, request.model, tokenizer);
    if (!verified) return tl::unexpected(verified.error());
    name = entry->id;
    source = entry->source;
    revision = entry->revision;
    licence = entry->license;
  }
  if (request.licence_file) {
    auto named = manifest::licence_from_file(*request.licence_file);
    if (!named) return tl::unexpected(named.error());
    licence = std::move(*named);
  }
  if (licence.empty()) return tl::unexpected(ModelError(error::LicenceMissing{}));
  if (!licence::is_allowed(licence)) {
    return tl::unexpected(ModelError(error::LicenceNotAllowed{licence}));
  }
  std::vector<std::pair<FileRole, std::string>> pinned{{FileRole::Model, *digest}};
  if (entry != nullptr && tokenizer) {
    if (const manifest::ModelFile* t = first_of_role(*entry, FileRole::Tokenizer)) {
      pinned.emplace_back(FileRole::Tokenizer, hash::lower(t->sha256));
    }
  }
  return install_files(models_dir, name, source, revision, licence, request.model, tokenizer,
                       request.origin, pinned);
}

tl::expected<std::vector<InstalledModel>, ModelError> info(const fs::path& models_dir) {
  return read_licences(models_dir);
}

fs::path default_models_dir() { return manifest::models_dir(); }

}  // namespace kestrove_ml::store
