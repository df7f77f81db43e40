#pragma once
// The `model` commands: fetch the manifest's default model, import a local model file, and
// list what is installed. Each returns the process exit status (0 or 1).

#include <iostream>
#include <optional>
#include <string>

#include "kestrove_ml/store.hpp"

namespace kestrove::model {

struct ImportOptions {
  std::string path;  // an ONNX file, or a folder holding model.onnx
  std::optional<std::string> license;
  std::optional<std::string> sha256;
  std::optional<std::string> tokenizer;
};

int fetch(std::ostream& out = std::cout, std::ostream& err = std::cerr);
int import(const ImportOptions& options, std::ostream& out = std::cout,
           std::ostream& err = std::cerr);
int info_cmd(std::ostream& out = std::cout, std::ostream& err = std::cerr);

// "{label} {name} (licence …, origin …)", its source and revision, then one line per file.
void print_installed(const std::string& label, const kestrove_ml::store::InstalledModel& model,
                     std::ostream& out = std::cout);

}  // namespace kestrove::model
