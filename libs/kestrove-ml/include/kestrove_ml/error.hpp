#pragma once
// The one error of the model store library. Its display text is what the `model` commands
// print after "error: ", and what the signed downloads pass on unchanged.

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrove_ml::error {

struct LicenceNotAllowed {
  std::string licence;
};
struct LicenceMissing {};
struct ShaMismatch {
  std::string file;
  std::string expected;
  std::string actual;
};
struct NoShaPin {};
struct ModelNotFound {
  std::filesystem::path path;
};
struct TokenizerNotFound {
  std::filesystem::path path;
};
struct UnknownModel {
  std::string id;
};
struct NoDownloadUrl {
  std::string file;
};
struct InvalidManifest {
  std::string message;
};
struct DownloadFailed {
  std::string message;
};
struct UnsupportedUrl {
  std::string url;
};
// `model fetch` in a build that was given no model source (and no manifest names one).
struct NotConfigured {};
// A file, folder or socket error: the errno and the system's text for it.
struct Io {
  int code = 0;
  std::string message;
};

class ModelError {
 public:
  using Value = std::variant<LicenceNotAllowed, LicenceMissing, ShaMismatch, NoShaPin,
                             ModelNotFound, TokenizerNotFound, UnknownModel, NoDownloadUrl,
                             InvalidManifest, DownloadFailed, UnsupportedUrl, NotConfigured, Io>;

  template <typename Kind>
  requires std::is_constructible_v<Value, Kind&&> ModelError(Kind&& kind)
      : value_(std::forward<Kind>(kind)) {}  // NOLINT

  // An Io error from an errno value, with the system's text.
  static ModelError io(int code);
  // An Io error whose cause is not an errno (a short read, a refused file type).
  static ModelError io_text(std::string message);

  const Value& value() const { return value_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }

  std::string to_string() const;

 private:
  Value value_;
};

}  // namespace kestrove_ml::error
