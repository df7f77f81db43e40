// The store's switches for the background service, the start-at-login choice, the tracker and
// the emergency stop of every AI app.

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ProtectionService.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
using P::Json;

namespace {

// The person's line for a service error; errors of the file system or of starting the child
// get one sentence per action.
std::string protectionText(const ProtectionError& error, const char* otherwise) {
  // Kind other carries raw text from the system or the service, so the person gets the caller's
  // sentence instead. The other kinds bring their own wording: binaryMissing, for example, reads
  // the same whether starting, stopping or the login choice failed.
  if (error.kind == ProtectionError::Kind::other) return otherwise;
  return error.description();
}

// A store without a service reports the same error as a missing program, so callers need no
// separate branch for a null seam.
ProtectionError noService() { return ProtectionError{ProtectionError::Kind::binaryMissing, {}}; }

}  // namespace

// The work has two halves. The first function calls the service and touches no store member; the
// function it returns takes the store and applies the result. The service is captured as a bare
// pointer, so it must outlive the background work.
void KestroveStore::startProtection() {
  startingProtection_ = true;
  setupError_.reset();
  markChanged();
  const bool skip = P::KestrovePaths::env(seams_.env, "KESTROVE_SKIP_LAUNCHCTL") == "1";
  ProtectionService* service = seams_.protection;
  inBackground([service, skip]() -> std::function<void(KestroveStore&)> {
    auto started = service ? service->start() : tl::unexpected(noService());
    return [started, skip](KestroveStore& s) {
      s.startingProtection_ = false;
      if (started) {
        s.setupError_.reset();
        // Only the message that stopProtection left is cleared, since it is no longer true. An
        // unrelated last message stays.
        if (s.lastMessage_ == P::UIStrings::protectionStopped) s.lastMessage_.reset();
        s.markChanged();
        if (s.refreshDoctor) s.refreshDoctor(s);
        s.logEvent("start_protection", Json{{"skip_launchctl", skip ? "1" : "0"}});
      } else {
        s.setupError_ = protectionText(started.error(), "Could not turn protection on. Try again.");
        // Marks the error as coming from a failed start; the stop and login paths set this to
        // false when they replace the error.
        s.setupErrorFromStart_ = true;
        s.markChanged();
      }
    };
  });
}

// Built like startProtection, but it shows progress through busy_, which is cleared on success and
// on failure alike.
void KestroveStore::stopProtection() {
  busy_ = true;
  markChanged();
  ProtectionService* service = seams_.protection;
  inBackground([service]() -> std::function<void(KestroveStore&)> {
    auto stopped = service ? service->stop() : tl::unexpected(noService());
    return [stopped](KestroveStore& s) {
      s.busy_ = false;
      if (stopped) {
        // The connection belongs to the daemon that was just stopped, so it is dropped before the
        // doctor looks again.
        s.dropConnection();
        s.lastMessage_ = std::string(P::UIStrings::protectionStopped);
        s.markChanged();
        if (s.refreshDoctor) s.refreshDoctor(s);
      } else {
        s.setupError_ = protectionText(stopped.error(), "Could not turn protection off.");
        s.setupErrorFromStart_ = false;
        s.markChanged();
      }
    };
  });
}

void KestroveStore::setStartAtLogin(bool on) {
  // The choice is kept even when the call below fails: the service also saves it before the steps
  // that can fail.
  startAtLogin_ = on;
  auto changed =
      seams_.protection ? seams_.protection->setStartAtLogin(on) : tl::unexpected(noService());
  if (changed) {
    lastMessage_ = on ? "Will start at login." : "Will not start at login.";
  } else {
    setupError_ = protectionText(changed.error(), "Could not change the login setting.");
    setupErrorFromStart_ = false;
  }
  markChanged();
}

// Does nothing when either variable is exactly "1" or when there is no runner. The worker holds
// its own copy of the runner, so the caller's may go away at once.
void KestroveStore::startTracking(const P::Env& env, const CliRunner& runner) {
  if (env.raw("KESTROVE_SKIP_LAUNCHCTL") == "1" || env.raw("KESTROVE_NO_TRACKING") == "1") return;
  if (!runner) return;
  // Nothing waits for the answer: the tracker's state is read from its own status.
  KestroveBar::startWorker(
      [runner] {
        (void)runner({"tracking", "on", "--json"});
      },
      QThread::LowPriority);
}

bool KestroveStore::protectionOutlivesApp() const {
  // Without a service there is nothing that could outlive the app, so the answer is false.
  return seams_.protection && seams_.protection->outlivesApp();
}

void KestroveStore::startTracking() {
  // Starting the tracker takes a macOS password prompt: elsewhere it could only fail.
  if (P::UIStrings::macDesktop()) startTracking(seams_.env, seams_.runner);
}

void KestroveStore::v3StopNow() {
  // The requests are copied first, so the loop that answers them does not walk pending_ while
  // answer works on the store. The copy also keeps the count for the log.
  std::vector<ApprovalRequest> snapshot;
  for (const auto& p : pending_) snapshot.push_back(p.request);
  for (const auto& request : snapshot) answer(request, ApprovalVerdict::deny);
  auto written = P::AgentStop::stop(paths_.agentStopFlag, clockNow());
  if (written) {
    agentsStopped_ = true;
    // Named after the button that undoes it, which reads "Turn back on".
    v3StopMessage_ = "Stopped. New actions are blocked until you tap " +
                     std::string(P::UIStrings::v3Resume) + ".";
  } else {
    v3StopMessage_ =
        snapshot.empty() ? "Nothing is waiting right now." : "Stopped. Nothing was allowed.";
  }
  // Offered only when an AI app is running to be closed.
  v3ConfirmStopAgent_ = seams_.runningAgents && !seams_.runningAgents().empty();
  markChanged();
  logEvent("stop",
           Json{{"count", static_cast<std::int64_t>(snapshot.size())}, {"flag", agentsStopped_}});
}

void KestroveStore::v3StopRunningAgents() {
  v3ConfirmStopAgent_ = false;
  // Stays 0 when either seam is missing, which gives the same message as finding no app to close.
  int closed = 0;
  if (seams_.runningAgents && seams_.terminateAgents) {
    closed = seams_.terminateAgents(seams_.runningAgents());
  }
  if (closed == 0) {
    v3StopMessage_ = "No running AI app found.";
  } else if (closed == 1) {
    v3StopMessage_ = "Closed 1 AI app.";
  } else {
    v3StopMessage_ = "Closed " + std::to_string(closed) + " AI apps.";
  }
  markChanged();
  logEvent("stop_agents", Json{{"count", closed}});
}

void KestroveStore::v3Resume() {
  (void)P::AgentStop::resume(paths_.agentStopFlag);
  // The state is read back from the flag rather than assumed. If the flag could not be removed,
  // agentsStopped_ stays true and the old stop message remains.
  agentsStopped_ = P::AgentStop::isStopped(paths_.agentStopFlag);
  v3ConfirmStopAgent_ = false;
  if (!agentsStopped_) v3StopMessage_ = "Resumed. Tessiva Kestrove is checking again.";
  markChanged();
  logEvent("resume", Json::object());
}

}  // namespace KestroveBar
