#pragma once
// A private folder for one command's downloads, removed with everything in it when its owner
// lets go of it.

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "common/error_chain.hpp"

namespace kestrove::online {

class Scratch {
 public:
  explicit Scratch(std::string path) : path_(std::move(path)) {}
  Scratch(Scratch&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Scratch& operator=(Scratch&&) = delete;
  Scratch(const Scratch&) = delete;
  ~Scratch();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "kestrove-{label}-{pid}-{nanoseconds}" in the temporary folder (`TMPDIR`, else /tmp), made
// by one exclusive mkdir with mode 0700: a name someone else made first (a folder, a link) is
// never adopted. Fails with "cannot create a temporary folder" and the system's reason.
tl::expected<Scratch, ErrorChain> scratch_dir(std::string_view label);

}  // namespace kestrove::online
