#pragma once
// A private temporary folder for file-system tests, removed with everything below it.

#include <string>

namespace kestrove_core::paths::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The folder, fully resolved.
  const std::string& root() const { return root_; }
  // `rel` under the root.
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // Creates folders (with parents), files and symbolic links below the root.
  void dir(const std::string& rel) const;
  void file(const std::string& rel, const std::string& content = "") const;
  void link(const std::string& rel, const std::string& target) const;

 private:
  std::string root_;
};

// The whole content of a file ("" when it cannot be read).
std::string file_content(const std::string& path);

}  // namespace kestrove_core::paths::testing
