#include "policy.hpp"

#include <iostream>

#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UserPolicy.hpp"

namespace kp = KestroveProtocol;

namespace probe {

namespace {

int usage() {
  std::cerr << "usage: kestrove-protocol-probe policy show\n"
               "       kestrove-protocol-probe policy add-folder PATH | add-site TEXT\n"
               "       kestrove-protocol-probe policy disable ID | enable ID | remove ID\n";
  return 2;
}

}  // namespace

int policy(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const kp::Host host = kp::Host::process();
  kp::UserPolicyFile file = kp::UserPolicyFile::loadFromHome(host.env);
  const std::string& command = args[0];
  if (command == "show") {
    if (args.size() != 1) return usage();
    std::cout << file.yaml();
    if (!file.saveable) {
      std::cerr << "error: " << kp::KestrovePaths::userPolicyURL(host.env)
                << " could not be read as YAML; the app shows it as empty and will not save it\n";
      return 1;
    }
    return 0;
  }
  if (args.size() != 2) return usage();
  const std::string& value = args[1];
  if (command == "add-folder") {
    file.addFolder(value);
  } else if (command == "add-site") {
    file.addSite(value);
  } else if (command == "disable") {
    file.setDisabled(value, true);
  } else if (command == "enable") {
    file.setDisabled(value, false);
  } else if (command == "remove") {
    file.removeRule(value);
  } else {
    return usage();
  }
  auto saved = kp::UserPolicyWriter::save(host, file);
  if (!saved) {
    std::cerr << saved.error().description() << '\n';
    return 1;
  }
  std::cout << "saved " << kp::KestrovePaths::userPolicyURL(host.env) << '\n';
  return 0;
}

}  // namespace probe
