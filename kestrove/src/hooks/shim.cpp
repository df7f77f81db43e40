#include "hooks/shim.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "hooks/hook.hpp"
#include "kestrove_ipc/resolve.hpp"
#include "undo/capture.hpp"

namespace kestrove::shim {

namespace {

using kestrove_core::model::decision::Decision;
using kestrove_core::model::decision::Outcome;

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return status;
}

// Judges the command inside a protected session: 0 lets it run, anything else is the exit
// status of a refusal (already reported). The undo copy is taken before the command runs, and
// a delete it cannot copy in full is put to the person as the hook does.
int judge(const ProcessEnv& env, const std::vector<std::string>& argv) {
  const auto action = shim_action(env, argv);
  auto evaluated = hook::evaluate(action);
  Decision decision = evaluated ? std::move(*evaluated) : failure_decision(evaluated.error());
  auto resolved = kestrove_ipc::resolve::resolve_ask_env(action, std::move(decision));
  auto written = hook::audit(action, resolved.decision, resolved.by);
  if (!written) return fail(written.error(), 126);
  std::optional<std::string> said;
  if (resolved.decision.outcome == Outcome::Allow) {
    std::vector<kestrove::undo::Entry> entries;
    if (auto entry = kestrove::undo::capture_best_effort(action, *written)) {
      entries.push_back(std::move(*entry));
    }
    said = hook::undo_copy_line(entries);
    auto answered = hook::with_undo_copies(action, std::move(resolved), entries);
    if (!answered) return fail(answered.error(), 126);
    resolved = std::move(*answered);
  }
  if (resolved.decision.outcome == Outcome::Allow) {
    if (said) std::fprintf(stderr, "%s\n", said->c_str());
    return 0;
  }
  // A person was asked (or nobody could be): the agent's reason says what became of the ask.
  const bool asked = resolved.by != "policy";
  const std::string& line = asked ? resolved.decision.reason_agent : resolved.decision.reason_user;
  std::fprintf(stderr, "%s\n", line.c_str());
  return 126;
}

}  // namespace

int dispatch(const std::vector<std::string>& args, const ProcessEnv& env, ShimPlatform& platform) {
  if (args.empty()) return fail("shim invocation is missing argv[0]", 1);
  const auto name = invocation_name(args[0]);
  if (!name) return fail("cannot determine shim invocation name", 1);
  if (!is_shim_name(*name)) {
    return fail(fmt::format("`{}` is not an Tessiva Kestrove PATH shim", *name), 1);
  }
  if (env.depth >= kDepthLimit) {
    return fail(fmt::format("kestrove shim recursion limit ({}) exceeded", kDepthLimit), 1);
  }
  const auto real = find_in_path(*name, env.path, {shim_folder(env.home)}, {env.exe});
  if (!real) {
    return fail(
        fmt::format("real binary `{}` not found on PATH (kestrove shim will not recurse)", *name),
        127);
  }
  std::vector<std::string> argv = args;
  argv[0] = std::string(*name);
  const EnvOverrides overrides = {{"KESTROVE_DEPTH", std::to_string(env.depth + 1)}};

  // Outside a protected session the shim only guards against loops.
  if (env.session) {
    if (const int refused = judge(env, argv)) return refused;
  }
  auto started = platform.exec(*real, argv, overrides);
  if (!started) return fail(fmt::format("cannot exec {}: {}", *real, started.error()), 127);
  return *started;
}

int dispatch(const std::vector<std::string>& args, ShimPlatform& platform) {
  auto env = process_env();
  if (!env) return fail(env.error(), 1);
  return dispatch(args, *env, platform);
}

}  // namespace kestrove::shim
