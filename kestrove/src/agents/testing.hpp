#pragma once
// Fixtures for the inventory tests: app bundles with an Info.plist, command files, and the
// stand-in property-list tool first on PATH.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "undo/testing.hpp"

namespace kestrove::agents::testing {

using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

// An XML property list holding these string keys, in key order.
inline std::string plist(const std::map<std::string, std::string>& keys) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : keys) {
    out += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
  }
  return out + "</dict>\n</plist>\n";
}

// `folder/name` as a bundle folder whose Info.plist has `info` as its bytes.
inline std::string bundle(const std::string& folder, const std::string& name,
                          const std::string& info) {
  std::string path = folder + "/" + name;
  write_file(path + "/Contents/Info.plist", info);
  return path;
}

// An executable file (its content does not matter to the scan).
inline std::string command(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  write_file(path, "#!/bin/sh\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The stand-in tools first on PATH for the life of the object (children inherit it).
class StandInTools {
 public:
  StandInTools() {
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(KESTROVE_TOOLS_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
  }
  ScopedEnv& env() { return env_; }

 private:
  ScopedEnv env_;
};

}  // namespace kestrove::agents::testing
