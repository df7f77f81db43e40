#include "kestrove_ml/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "kestrove_core/paths/components.hpp"

namespace kestrove_ml::error {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string shown(const std::filesystem::path& path) {
  return kestrove_core::paths::display(path.native());
}

}  // namespace

ModelError ModelError::io(int code) { return ModelError(Io{code, std::strerror(code)}); }

ModelError ModelError::io_text(std::string message) {
  return ModelError(Io{0, std::move(message)});
}

std::string ModelError::to_string() const {
  return std::visit(
      Overloaded{
          [](const LicenceNotAllowed& e) {
            return fmt::format("model licence `{}` is not on the Tessiva Kestrove allowlist",
                               e.licence);
          },
          [](const LicenceMissing&) {
            return std::string("model licence is missing or could not be identified");
          },
          [](const ShaMismatch& e) {
            return fmt::format("SHA-256 mismatch for {}: expected {}, got {}", e.file, e.expected,
                               e.actual);
          },
          [](const NoShaPin&) {
            return std::string(
                "no SHA-256 pin for this file; pass --sha256 or import a pinned model");
          },
          [](const ModelNotFound& e) {
            return fmt::format("model file not found: {}", shown(e.path));
          },
          [](const TokenizerNotFound& e) {
            return fmt::format("tokenizer file not found: {}", shown(e.path));
          },
          [](const UnknownModel& e) {
            return fmt::format("no model named `{}` in the manifest", e.id);
          },
          [](const NoDownloadUrl& e) {
            return fmt::format("manifest has no download URL for `{}`", e.file);
          },
          [](const InvalidManifest& e) {
            return fmt::format("invalid model manifest: {}", e.message);
          },
          [](const DownloadFailed& e) { return fmt::format("download failed: {}", e.message); },
          [](const UnsupportedUrl& e) {
            return fmt::format("unsupported URL `{}` (only http and https)", e.url);
          },
          [](const NotConfigured&) {
            return std::string(
                "this build has no model source configured, so it cannot fetch a model; "
                "install one with `kestrove model import`");
          },
          [](const Io& e) { return fmt::format("I/O error: {}", e.message); },
      },
      value_);
}

}  // namespace kestrove_ml::error
