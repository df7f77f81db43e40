/*
 * Turns one command line into either a printout of the policy file or a single edit. The edit is
 * only built here, as a closure; UserPolicyWriter::apply runs it on the file it reads under the
 * lock. Status 2 means a malformed command, 1 a refused or failed one.
 */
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
  const std::string& command = args[0];
  if (command == "show") {
    if (args.size() != 1) return usage();
    const kp::UserPolicyFile file = kp::UserPolicyFile::loadFromHome(host.env);
    std::cout << file.yaml();
    // The text is already printed by now, so an unsaveable file still yields the empty layout on
    // standard output, with status 1.
    if (!file.saveable) {
      std::cerr << "error: " << kp::KestrovePaths::userPolicyURL(host.env)
                << " could not be read as YAML; the app shows it as empty and will not save it\n";
      return 1;
    }
    return 0;
  }
  if (args.size() != 2) return usage();
  const std::string value = args[1];
  kp::PolicyEdit edit;
  if (command == "add-folder") {
    edit = [value](kp::UserPolicyFile& f) { f.addFolder(value); };
  } else if (command == "add-site") {
    // addSite silently ignores a refused text, so without this check a bad domain would go through
    // a save and be reported as saved.
    if (auto refused = kp::UserPolicyFile::siteDomain(value); !refused) {
      std::cerr << refused.error() << '\n';
      return 1;
    }
    edit = [value](kp::UserPolicyFile& f) { f.addSite(value); };
  } else if (command == "disable" || command == "enable") {
    // One closure serves both commands: "enable x" captures off as false and calls
    // setDisabled("x", false).
    edit = [value, off = command == "disable"](kp::UserPolicyFile& f) {
      f.setDisabled(value, off);
    };
  } else if (command == "remove") {
    edit = [value](kp::UserPolicyFile& f) { f.removeRule(value); };
  } else {
    return usage();
  }
  auto saved = kp::UserPolicyWriter::apply(host, edit);
  if (!saved) {
    std::cerr << saved.error().description() << '\n';
    return 1;
  }
  std::cout << "saved " << kp::KestrovePaths::userPolicyURL(host.env) << '\n';
  return 0;
}

}  // namespace probe
