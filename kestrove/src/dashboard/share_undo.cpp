/*
 * Turns an undo request from a share link into a question on the owner's phone. The request passes
 * the refusal window, the pairing check, a timeline lookup and the spacing check in that order,
 * then a detached thread waits for the answer while the visitor already has a reply. That thread
 * feeds back into later requests through refused_until, which a no sets.
 */
#include "dashboard/share_undo.hpp"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "activity/undo.hpp"
#include "common/desktop_words.hpp"
#include "talk/bridge.hpp"
#include "talk/talk.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::dashboard {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex refused_mutex;
std::optional<Clock::time_point> refused_until;  // no undo from links before this
std::mutex last_mutex;
std::optional<Clock::time_point> last_ask;  // the last question put to the phone

// The owner's answer, the undo on a yes, and the reply to the owner.
void put_to_phone(const std::string& home, const std::string& question, const std::string& id,
                  const std::string& plain) {
  std::string reply;
  switch (talk::ask_owner(home, question, kUndoPhoneWaitSeconds)) {
    case talk::Answer::Yes:
      // A partial undo also makes done true, so it is tested first; otherwise it would be reported
      // as complete.
      if (auto done = activity::undo(home, id); done && activity::partly(*done)) {
        reply = "Undone in part: " + plain + "\n" + *activity::partly(*done);
      } else if (done) {
        reply = "Undone: " + plain;
      } else {
        reply = "Could not undo: " + done.error().full();
      }
      break;
    case talk::Answer::No: {
      std::lock_guard lock(refused_mutex);
      // Counted from the moment of the no, not from the question, on a clock that wall-time
      // changes don't move.
      refused_until = Clock::now() + std::chrono::seconds(kUndoRefusalSeconds);
      reply = "Not undone (you said no): " + plain;
      break;
    }
    case talk::Answer::NoAnswer:
      reply =
          "Someone with your share link asked to undo: " + plain + "\nTo do it, reply: undo " + id;
      break;
  }
  (void)talk::send(home, reply);
}

}  // namespace

std::optional<tl::expected<std::string, std::string>> ask_to_undo(const std::string& home,
                                                                  const std::string& undo_id) {
  using Result = tl::expected<std::string, std::string>;
  auto refuse = [](std::string text) { return Result(tl::unexpected(std::move(text))); };
  {
    std::lock_guard lock(refused_mutex);
    if (refused_until && *refused_until > Clock::now())
      return refuse("The owner said no a moment ago. Try again later.");
  }
  if (!talk::paired(home)) {
    return refuse(common::for_desktop(
        "Undo from a link needs the owner's phone (Tessiva Talk) to approve it. Undo on the Mac "
        "instead."));
  }
  auto built = timeline(2000);
  if (!built) return refuse(built.error());
  const Event* found = nullptr;
  for (const auto& session : built->sessions) {
    for (const auto& event : session.events) {
      // The id must match an event still marked undoable, so an unknown or already spent id never
      // reaches the phone.
      if (event.can_undo && event.undo_id == undo_id) {
        found = &event;
        break;
      }
    }
    if (found) break;
  }
  if (!found) return refuse("that can no longer be undone");
  {
    std::lock_guard lock(last_mutex);
    auto now = Clock::now();
    // The cast drops fractions: 19.9 s counts as 19 and is refused, 20.0 s passes.
    if (last_ask && std::chrono::duration_cast<std::chrono::seconds>(now - *last_ask).count() <
                        kUndoAskGapSeconds) {
      return refuse("The owner was just asked. Try again in a few seconds.");
    }
    // Stamped under the same lock as the check, so two simultaneous requests can't both get
    // through.
    last_ask = now;
  }
  try {
    // std::thread copies its arguments, which the detached thread needs: found points into built,
    // gone once this function returns.
    std::thread(put_to_phone, home, "Undo from your share link? " + found->plain, undo_id,
                found->plain)
        .detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return Result(std::string("Sent to the owner's phone. It is undone once they tap Allow."));
}

}  // namespace kestrove::dashboard
