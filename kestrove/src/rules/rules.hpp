#pragma once
// The `rules` command: show the merged policy, check one policy file as a layer, try one rule
// against an action, and write the Markdown reference of the built-in policy. Each returns the
// process exit status.

#include <iostream>
#include <optional>
#include <string>

#include "kestrove_core/policy/loader.hpp"
#include "rules/layer.hpp"

namespace kestrove::rules {

int list(bool json, std::ostream& out = std::cout, std::ostream& err = std::cerr);
int validate(const std::string& path, std::optional<LayerArg> layer,
             std::ostream& out = std::cout, std::ostream& err = std::cerr);
// Whether rule `rule` matches `action` (a shell command, or "read:<path>"): 0 matched, 1 not
// matched or no policy/engine, 2 no enabled rule of that id or no action. Asks nobody and
// writes nothing.
int test(const std::string& rule, const std::string& action, bool json,
         std::ostream& out = std::cout, std::ostream& err = std::cerr);
int docs(std::ostream& out = std::cout, std::ostream& err = std::cerr);

// `rules trust`: approve the project policy file of `folder` (the working folder when absent)
// as it is now, list the approvals, or withdraw the folder's. Approving shows what the file
// lowers and takes the person's "y" on the terminal; without a terminal it refuses, so no
// program can approve for the person.
int trust(const std::optional<std::string>& folder, bool list, bool revoke);
// The same with the home folder, the terminal and the streams given.
int trust_in(const std::optional<std::string>& home, const std::optional<std::string>& folder,
             bool list, bool revoke, bool terminal, std::istream& in, std::ostream& out,
             std::ostream& err);
// The lines that say a project file waits for approval, or nothing when none does.
std::string held_back_text(const kestrove_core::policy::loader::Policy& policy);

// The text form of `rules list` for a merged policy.
std::string list_text(const kestrove_core::policy::loader::Policy& policy);
// The text of docs/RULES.md for a policy.
std::string docs_text(const kestrove_core::policy::loader::Policy& policy);

}  // namespace kestrove::rules
