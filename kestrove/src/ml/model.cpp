/*
 * Runs the three model commands as a thin layer over the model store: results go to `out`, and a
 * failure becomes one `error:` line on `err` and status 1. The two commands that install first
 * forbid tracing of the process and stop if that fails, so the store is not asked to install
 * anything before it. Listing only reads and goes without that step.
 */
#include "ml/model.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_ml/manifest.hpp"
#include "kestrove_platform/process.hpp"

namespace kestrove::model {

namespace fs = std::filesystem;
namespace store = kestrove_ml::store;
using kestrove_core::paths::display;

void print_installed(const std::string& label, const store::InstalledModel& model,
                     std::ostream& out) {
  out << fmt::format("{} {} (licence {}, origin {})\n", label, model.name, model.licence,
                     model.origin)
      << fmt::format("  source:    {}\n", model.source)
      << fmt::format("  revision:  {}\n", model.revision);
  for (const store::InstalledFile& f : model.files) {
    // The role is padded to ten places, so that the paths after "model" and "tokenizer" line up.
    out << fmt::format("  {:<10} {}  sha256 {}\n", f.role, display(f.path.native()), f.sha256);
  }
}

// The installing process must not be steerable by another process of the person: none may
// attach to it or reach the files it holds open through /proc.
bool untraceable(std::ostream& err) {
  if (auto forbidden = kestrove_platform::forbid_tracing(); !forbidden) {
    err << "error: " << forbidden.error() << "\n";
    return false;
  }
  return true;
}

int fetch(std::ostream& out, std::ostream& err) {
  if (!untraceable(err)) return 1;
  auto installed = store::fetch(store::default_models_dir());
  if (!installed) {
    err << "error: " << installed.error().to_string() << "\n";
    return 1;
  }
  print_installed("Fetched", *installed, out);
  return 0;
}

int import(const ImportOptions& options, std::ostream& out, std::ostream& err) {
  fs::path model = options.path;
  std::error_code ec;
  // The `ec` forms keep a bad path from throwing. The joined path is also the one the error names,
  // so a folder without a model is reported as "…/model.onnx".
  if (fs::is_directory(model, ec)) model /= "model.onnx";
  if (!fs::is_regular_file(model, ec)) {
    err << "error: ONNX model not found at " << display(model.native()) << "\n";
    return 1;
  }
  if (!untraceable(err)) return 1;
  store::ImportRequest request;
  request.model = model;
  if (options.tokenizer) request.tokenizer = fs::path(*options.tokenizer);
  if (options.license) request.licence_file = fs::path(*options.license);
  // Passed on even when absent; the store decides whether the file needs one.
  request.sha256 = options.sha256;
  request.origin = store::ModelOrigin::Import;
  auto installed = store::import(request, store::default_models_dir());
  if (!installed) {
    err << "error: " << installed.error().to_string() << "\n";
    return 1;
  }
  print_installed("Imported", *installed, out);
  return 0;
}

int info_cmd(std::ostream& out, std::ostream& err) {
  const fs::path dir = store::default_models_dir();
  auto installed = store::info(dir);
  if (!installed) {
    err << "error: " << installed.error().to_string() << "\n";
    return 1;
  }
  if (!installed->empty()) {
    for (const store::InstalledModel& m : *installed) print_installed("Installed", m, out);
    return 0;
  }
  out << "No models installed in " << display(dir.native()) << ".\n";
  // Tests for presence, not content: a variable set to empty text also hides the hint.
  if (std::getenv("KESTROVE_MODELS_DIR") == nullptr) {
    out << "Set KESTROVE_MODELS_DIR to override the models directory.\n";
  }
  auto manifest = kestrove_ml::manifest::Manifest::load_from_env();
  // The listing itself has succeeded by now, so a bad manifest is a warning and the status stays
  // 0.
  if (!manifest) {
    err << "warning: " << manifest.error().to_string() << "\n";
    return 0;
  }
  if (auto entry = manifest->default_entry()) {
    out << fmt::format("Pinned model: {} @ {} ({})\n", (*entry)->id, (*entry)->revision,
                       (*entry)->license);
  }
  return 0;
}

}  // namespace kestrove::model
