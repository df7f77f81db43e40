// Support code of the path tests (lives in the test binary only).
#include "paths/test_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrove_core::paths::testing {

namespace fs = std::filesystem;

TempTree::TempTree() {
  const char* base = std::getenv("KESTROVE_TEST_TMP");
  fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(parent);
  // mkdtemp replaces the six X in place, so it needs a writable string, and `made` points into
  // `templ`.
  std::string templ = (parent / "paths-XXXXXX").string();
  char* made = ::mkdtemp(templ.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(made).string();
}

TempTree::~TempTree() {
  // The error_code overload reports a failed removal without throwing, which in a destructor would
  // end the program.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempTree::dir(const std::string& rel) const { fs::create_directories(path(rel)); }

void TempTree::file(const std::string& rel, const std::string& content) const {
  fs::create_directories(fs::path(path(rel)).parent_path());
  // The unnamed stream closes at the end of this statement, so the content is flushed before a
  // test reads the file.
  std::ofstream(path(rel), std::ios::binary) << content;
}

void TempTree::link(const std::string& rel, const std::string& target) const {
  fs::create_directories(fs::path(path(rel)).parent_path());
  // `target` is stored as given and need not exist.
  fs::create_symlink(target, path(rel));
}

std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kestrove_core::paths::testing
