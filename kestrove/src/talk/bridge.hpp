#pragma once
// The phone bridge: one listening relay client for the owner's messages, the alert thread,
// and one more approval interface of the daemon that puts every approval request to the
// owner's phone and answers it, as "talk", only when the owner answered there.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"
#include "kestrove_core/model/approval.hpp"
#include "kestrove_core/model/context.hpp"

namespace kestrove::talk {

using kestrove_core::model::approval::ApprovalRequest;
using kestrove_core::model::approval::ApprovalVerdict;
using kestrove_core::model::context::AgentKind;

// Owns the listening relay client: kills it and waits for it when let go.
class KillOnDrop {
 public:
  explicit KillOnDrop(pid_t pid) : pid_(pid) {}
  KillOnDrop(const KillOnDrop&) = delete;
  KillOnDrop& operator=(const KillOnDrop&) = delete;
  ~KillOnDrop();
  // True once the process has ended (it is reaped then).
  bool exited();

 private:
  pid_t pid_;
};

// Starts the daemon's bridge worker thread "kestrove-talk"; returns at once.
void spawn();

// Runs one bridge until it ends; ends without error once the computer is no longer paired.
tl::expected<void, ErrorChain> run_bridge(const std::string& home);

// Puts one approval request to the owner; `AllowOnce` or `Deny` when the owner answered.
std::optional<ApprovalVerdict> ask_phone(const std::string& home, const ApprovalRequest& request);

enum class Answer { Yes, No, NoAnswer };
// One yes-or-no question to the owner, waiting at least 10 seconds; records the exchange in
// `last-ask.log`.
Answer ask_owner(const std::string& home, const std::string& question, std::uint64_t seconds);

// The seconds the daemon waits for an answer (its own reading of `KESTROVE_ASK_TIMEOUT` and
// the policy), and what the phone waits: max(T − 1, 5).
std::uint64_t ask_timeout_seconds(const std::string& home);
std::uint64_t phone_wait(std::uint64_t timeout_seconds);

const char* agent_label(AgentKind kind);
// Longest action and reason in a phone question, in characters.
inline constexpr std::size_t kQuestionActionChars = 600;
inline constexpr std::size_t kQuestionReasonChars = 200;
std::string question_text(const ApprovalRequest& request);
// The program path in single quotes for the shell, then " talk handle".
std::string message_command(const std::string& program);

}  // namespace kestrove::talk
