/*
 * Lists, withdraws and records approvals of project policy files that would lower protection, and
 * words the notice for a policy still waiting for one. Each command first builds the store path
 * under the home folder; listing ends there, while revoking and approving go on to the key of one
 * project's file. Approving reads the policy sources once, hashes the project text, shows the
 * parts held back, and stores key and hash after a typed yes. Exit codes are 0 for done or nothing
 * to do, 1 for a failure or a refusal, and 2 for options that do not go together.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "kestrove_core/policy/trust.hpp"
#include "rules/rules.hpp"

namespace kestrove::rules {

namespace loader = kestrove_core::policy::loader;
namespace trust_store = kestrove_core::policy::trust;

// Empty when nothing is held back, so a caller can print the result without checking first.
std::string held_back_text(const loader::Policy& policy) {
  if (!policy.held_back) return {};
  std::string out = fmt::format(
      "The project policy {} waits for your approval; until then these parts of it do not "
      "apply (approve with `kestrove rules trust` in its folder):\n",
      policy.held_back->source);
  for (const std::string& part : policy.held_back->parts) out += "  " + part + "\n";
  return out;
}

namespace {

// Adds a slash just where one is needed: "/" with ".kestrove.yaml" gives "/.kestrove.yaml", and
// "/work" gives "/work/.kestrove.yaml".
std::string join_path(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

// An unreadable store ends the listing with 1, whereas trust_in goes on with an empty one. Missing
// or changed files are reported in their row and leave the exit code at 0.
int list_approvals(const std::string& store, std::ostream& out, std::ostream& err) {
  auto approvals = trust_store::read_store(store);
  if (!approvals) {
    err << "error: cannot read the approvals: " << approvals.error() << "\n";
    return 1;
  }
  if (approvals->empty()) {
    out << "No project policy file is approved.\n" << std::flush;
    return 0;
  }
  for (const auto& a : *approvals) {
    // A file that cannot be read and one that is not there both show as missing. The comparison
    // uses the whole hash; the 12 characters printed are for display.
    auto now = loader::Source::read(a.file, loader::Layer::Project);
    std::string_view state = !now || !*now ? "missing"
                             : trust_store::content_hash((*now)->text) == a.sha256
                                 ? "approved"
                                 : "changed since approval";
    out << fmt::format("{}  {}  {}\n", a.file, a.sha256.substr(0, 12), state);
  }
  out << std::flush;
  return 0;
}

}  // namespace

int trust_in(const std::optional<std::string>& home, const std::optional<std::string>& folder,
             bool list, bool revoke, bool terminal, std::istream& in, std::ostream& out,
             std::ostream& err) {
  if (!home || home->empty()) {
    err << "error: HOME is not set; the approvals live under it\n";
    return 1;
  }
  const std::string store = join_path(*home, trust_store::kStoreFile);
  if (list) {
    if (folder || revoke) {
      err << "error: --list takes no folder and no --revoke\n";
      return 2;
    }
    return list_approvals(store, out, err);
  }
  std::error_code ec;
  // With a folder given, current_path is not called and ec stays clear, so the check below passes.
  std::string dir = folder ? *folder : std::filesystem::current_path(ec).string();
  if (ec) {
    err << "error: cannot find the working folder: " << ec.message() << "\n";
    return 1;
  }
  const std::string file = join_path(dir, ".kestrove.yaml");
  // Approvals are stored and matched by this key, not by the path built above, so revoking and
  // approving must both compare with it.
  auto key = trust_store::approval_key(file);
  if (!key) {
    err << fmt::format("error: cannot find the folder {}\n", dir);
    return 1;
  }
  auto approvals = trust_store::read_store(store);
  if (!approvals) {
    // A damaged store approves nothing; it is replaced by what is approved from now on.
    err << "warning: the approvals could not be read and start afresh: " << approvals.error()
        << "\n";
    approvals = std::vector<trust_store::Approval>{};
  }

  // Withdrawing needs just the key and the store. The policy is not loaded on this path, so one
  // with errors in it can still lose its approval.
  if (revoke) {
    std::size_t removed = std::erase_if(
        *approvals, [&](const trust_store::Approval& a) { return a.file == *key; });
    if (removed == 0) {
      out << fmt::format("{} was not approved.\n", *key) << std::flush;
      return 0;
    }
    if (auto written = trust_store::write_store(store, *approvals); !written) {
      err << "error: cannot write the approvals: " << written.error() << "\n";
      return 1;
    }
    out << fmt::format("Withdrew the approval of {}; the parts of it that lower protection no "
                       "longer apply.\n",
                       *key)
        << std::flush;
    return 0;
  }

  auto sources = loader::read_sources(loader::Paths::make(home, dir));
  if (!sources) {
    err << "error: " << sources.error().to_string() << "\n";
    return 1;
  }
  // The project layer is expected last, so another layer at the back means this folder has no
  // policy file.
  if (sources->back().layer != loader::Layer::Project) {
    err << fmt::format("error: there is no project policy file {}\n", file);
    return 1;
  }
  // The approval is of exactly the text read here and shown: a change made while the person
  // reads is a different text, and stays unapproved.
  loader::Source& project = sources->back();
  const std::string hash = trust_store::content_hash(project.text);
  if (project.lowering_approved) {
    out << fmt::format("{} is already approved as it is.\n", *key) << std::flush;
    return 0;
  }
  // Loads the same sources the hash was taken from, so the parts listed belong to the text being
  // approved. If loading fails, nobody could be told what would be lowered, and nothing is stored.
  auto policy = loader::load_sources(*sources);
  if (!policy) {
    err << "error: " << policy.error().to_string() << "\nNothing was approved.\n";
    return 1;
  }
  if (!policy->held_back) {
    out << fmt::format("{} lowers no protection; it applies without approval.\n", *key)
        << std::flush;
    return 0;
  }
  out << fmt::format("{} (sha256 {}) would lower protection:\n", *key, hash.substr(0, 12));
  for (const std::string& part : policy->held_back->parts) out << "  " << part << "\n";
  // Comes after the listing, so a run without a terminal still shows what would be lowered before
  // it fails.
  if (!terminal) {
    err << "error: approving a project policy needs your answer on a terminal; run `kestrove "
           "rules trust` yourself in a terminal. Nothing was approved.\n";
    return 1;
  }
  out << "Approve this exact content? [y/N] " << std::flush;
  // Stays empty at end of input, which counts as no. Just "y", "Y" and "yes" approve; "Yes" or "y
  // " with a space declines.
  std::string answer;
  std::getline(in, answer);
  if (answer != "y" && answer != "Y" && answer != "yes") {
    out << "Not approved.\n" << std::flush;
    return 1;
  }
  // Drops the earlier entry first, so a file whose text changed ends up with one entry holding the
  // new hash.
  std::erase_if(*approvals, [&](const trust_store::Approval& a) { return a.file == *key; });
  approvals->push_back(trust_store::Approval{*key, hash});
  std::filesystem::create_directories(std::filesystem::path(store).parent_path(), ec);
  if (auto written = trust_store::write_store(store, *approvals); !written) {
    err << "error: cannot write the approvals: " << written.error() << "\n";
    return 1;
  }
  out << fmt::format("Approved. Any change to {} needs a new approval.\n", *key) << std::flush;
  return 0;
}

int trust(const std::optional<std::string>& folder, bool list, bool revoke) {
  // getenv gives null when HOME is unset, and a string cannot be built from null; nullopt leads to
  // the error in trust_in instead. The terminal test looks at standard input, where the answer is
  // read, so redirected output does not prevent approving.
  const char* home = std::getenv("HOME");
  return trust_in(home ? std::optional<std::string>(home) : std::nullopt, folder, list, revoke,
                  ::isatty(STDIN_FILENO) == 1, std::cin, std::cout, std::cerr);
}

}  // namespace kestrove::rules
