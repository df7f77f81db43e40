// The head file of the audit folder is rewritten in place and can be cut short, zeroed or edited
// by anyone with the user's rights. Reading it must never crash, and a head that reads must
// write back as text that reads as the same head.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "kestrove_audit/writer.hpp"

namespace {

// A private folder for the head, removed when the run ends.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audit-head-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void put(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace writer = kestrove_audit::writer;
  static const Folder scratch;
  const std::filesystem::path& folder = scratch.path;
  put(folder / writer::kHeadName, {reinterpret_cast<const char*>(data), size});
  auto head = writer::read_head(folder);
  if (!head || !*head) return 0;
  if (head->value().hash.size() > 4096) return 0;  // keeps the round trip cheap
  put(folder / writer::kHeadName, writer::head_text(**head));
  auto again = writer::read_head(folder);
  if (!again || !*again || !(**again == **head)) std::abort();
  return 0;
}
