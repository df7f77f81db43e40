/*
 * Lets the holder of a share link watch the owner's screen for a limited time, and adds stored
 * pictures to a timeline. The state lives in small JSON files in one folder under home: an ask is
 * written first, a phone answer turns it into a grant or a refusal, and each request for a frame
 * reads the settings and the grant afresh. An answer from the phone counts only if the ask is
 * already on disk, so the ask is saved before the question goes out. Memory holds just the
 * replaceable clock and phone question and the time of the last ask, guarded by mutexes.
 */
#include "screens/screens.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/desktop_words.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "online/settings.hpp"
#include "share/share_links.hpp"
#include "talk/bridge.hpp"
#include "talk/talk.hpp"

namespace kestrove::screens {
namespace {

namespace fs = std::filesystem;
namespace paths = kestrove_core::paths;
using kestrove_core::json::Json;

// Function-local statics are built on first use, so the setters work even if called while other
// globals are still being initialised. This mutex guards both slots below.
std::mutex& seams_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Clock>& clock_slot() {
  static std::optional<Clock> clock;
  return clock;
}
AskPhone& phone_slot() {
  static AskPhone ask;
  return ask;
}

// Returns a copy, so the lock is released before the clock's functions run.
std::optional<Clock> test_clock() {
  std::lock_guard lock(seams_mutex());
  return clock_slot();
}

std::int64_t now_unix() {
  if (auto c = test_clock()) return c->unix_now();
  return online::now_unix();
}
std::chrono::steady_clock::time_point now_steady() {
  if (auto c = test_clock()) return c->steady_now();
  return std::chrono::steady_clock::now();
}
std::chrono::system_clock::time_point now_wall() {
  if (auto c = test_clock()) return c->wall_now();
  return std::chrono::system_clock::now();
}

// True is yes, false is no, and nullopt means nobody answered; put_to_phone treats the last two
// differently. The replacement is copied out under the lock and called after it, because an answer
// can take long and set_ask_phone must not wait for it.
std::optional<bool> ask_phone(const std::string& home, const std::string& question) {
  AskPhone seam;
  {
    std::lock_guard lock(seams_mutex());
    seam = phone_slot();
  }
  if (seam) return seam(home, question);
  switch (talk::ask_owner(home, question, kPhoneWaitSeconds)) {
    case talk::Answer::Yes:
      return true;
    case talk::Answer::No:
      return false;
    case talk::Answer::NoAnswer:
      break;
  }
  return std::nullopt;
}

// The moment of the last ask put to the owner, across all links.
std::mutex last_mutex;
// Kept in memory and empty at start, so the gap between asks does not carry over a restart. Read
// and set it under last_mutex.
std::optional<std::chrono::steady_clock::time_point> last_ask;

std::string state_dir(std::string_view home) {
  return paths::join(home, ".local/state/tessiva/kestrove");
}

// A file that is missing, unreadable, not valid JSON or not an object gives nullopt in each case,
// so a damaged grant counts as no grant.
std::optional<Json> read_object(const std::string& path) {
  auto text = paths::read_regular_file(path);
  if (!text) return std::nullopt;
  auto parsed = kestrove_core::json::parse_strict(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::int64_t> as_i64(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return v.get<std::int64_t>();
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> number_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return as_i64(*it);
}

// Creates the parent folders first, so the first write for a new home works. An existing folder is
// not an error.
tl::expected<void, std::string> write_json(const std::string& path, const Json& value) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec)
    return tl::unexpected("could not create " + fs::path(path).parent_path().string() + ": " +
                          ec.message());
  if (auto done = paths::replace_file(path, kestrove_core::json::to_compact(value)); !done)
    return tl::unexpected("could not write " + path + ": " + done.error().message());
  return {};
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True just for the link that asked: the ask file holds one ask, and it stops counting once
// kPendingSeconds have passed.
bool pending_for(std::string_view home, std::string_view link, std::int64_t now) {
  auto pending = read_ask(ask_path(home));
  return pending && pending->link == link && now - pending->asked < kPendingSeconds;
}

// The phone question of one accepted ask; the Mac may answer first, or another link may ask
// meanwhile, so the answer counts only while the ask file still holds this link's ask.
void put_to_phone(const std::string& home, const std::string& link, std::int64_t until) {
  auto answer =
      ask_phone(home, "Let someone with your share link watch your screen for 10 minutes?");
  // Read again after the wait, which may have been long. If the ask is gone or belongs to another
  // link, this answer is dropped and no file is touched.
  auto pending = read_ask(ask_path(home));
  if (!pending || pending->link != link) return;
  remove_quietly(ask_path(home));
  // Without an answer the ask is removed and no refusal is stored, so the link can ask again
  // without waiting out kRefusalSeconds.
  if (!answer) return;
  // A grant keeps the end fixed when the question was asked, so time spent waiting is taken off:
  // asked at 1000 with until 1600 and answered at 1060, it leaves 540 seconds. A refusal runs from
  // the moment of the answer.
  if (*answer) {
    (void)write(grant_path(home), Grant{link, until});
  } else {
    (void)write(denied_path(home), Grant{link, now_unix() + kRefusalSeconds});
  }
}

// Unsigned multiplication wraps at 64 bits, which this hash relies on. Bytes are taken as unsigned
// char so that non-ASCII text hashes alike whether or not plain char is signed.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

void set_clock(std::optional<Clock> clock) {
  std::lock_guard lock(seams_mutex());
  clock_slot() = std::move(clock);
}

void set_ask_phone(AskPhone ask) {
  std::lock_guard lock(seams_mutex());
  phone_slot() = std::move(ask);
}

std::string screens_dir(std::string_view home) { return paths::join(state_dir(home), "screens"); }
std::string grant_path(std::string_view home) {
  return paths::join(screens_dir(home), "live-grant.json");
}
std::string denied_path(std::string_view home) {
  return paths::join(screens_dir(home), "live-denied.json");
}
std::string ask_path(std::string_view home) {
  return paths::join(screens_dir(home), "live-ask.json");
}

// All three fields must be present with the right type; a partial ask counts as none.
std::optional<Ask> read_ask(const std::string& path) {
  auto object = read_object(path);
  if (!object) return std::nullopt;
  auto link = text_of(*object, "link");
  auto asked = number_of(*object, "asked");
  auto until = number_of(*object, "until");
  if (!link || !asked || !until) return std::nullopt;
  return Ask{*link, *asked, *until};
}

// Also reads the refusal file, which has the same two fields; there, until is the end of the
// refusal.
std::optional<Grant> read_grant(const std::string& path) {
  auto object = read_object(path);
  if (!object) return std::nullopt;
  auto link = text_of(*object, "link");
  auto until = number_of(*object, "until");
  if (!link || !until) return std::nullopt;
  return Grant{*link, *until};
}

tl::expected<void, std::string> write(const std::string& path, const Grant& grant) {
  Json v = Json::object();
  v["link"] = grant.link;
  v["until"] = grant.until;
  return write_json(path, v);
}

tl::expected<void, std::string> write(const std::string& path, const Ask& ask) {
  Json v = Json::object();
  v["link"] = ask.link;
  v["asked"] = ask.asked;
  v["until"] = ask.until;
  return write_json(path, v);
}

// Starts from the defaults of ScreenSettings and changes a field only when the file has a boolean
// for it, so a missing file or a value such as "true" in quotes leaves the default.
ScreenSettings settings(std::string_view home) {
  ScreenSettings out;
  auto object = read_object(paths::join(state_dir(home), "screen.json"));
  if (!object) return out;
  for (auto [key, field] : {std::pair{"live", &out.live}, std::pair{"snapshots", &out.snapshots}}) {
    auto it = object->find(key);
    if (it != object->end() && it->is_boolean()) *field = it->get<bool>();
  }
  return out;
}

// Gives the end of the viewing time, or nullopt for another link or a grant that has run out. At
// the exact second of until it is already over.
std::optional<std::int64_t> granted(std::string_view home, std::string_view link) {
  auto grant = read_grant(grant_path(home));
  if (!grant || grant->link != link || grant->until <= now_unix()) return std::nullopt;
  return grant->until;
}

// The outer optional is empty only when the phone thread could not be started. Otherwise the inner
// result holds a text for the viewer, as a success or as a refusal. The checks that need no new
// question come first, so repeating a request while granted, refused or pending does not restart
// the gap between asks.
std::optional<tl::expected<std::string, std::string>> ask(const std::string& home,
                                                          const std::string& link,
                                                          std::int64_t link_expires) {
  using Result = tl::expected<std::string, std::string>;
  if (!settings(home).live)
    return Result(tl::unexpected(std::string("The owner has not turned on live screen viewing.")));
  if (granted(home, link)) return Result(std::string("You can watch now."));
  std::int64_t now = now_unix();
  if (auto refused = read_grant(denied_path(home)); refused && refused->link == link) {
    std::int64_t left = refused->until - now;
    if (left > 0) {
      // Rounds up to whole minutes, so the text never says 0: 1 second left gives 1, 60 gives 1
      // and 61 gives 2.
      return Result(tl::unexpected("The owner said no. You can ask again in " +
                                   std::to_string((left + 59) / 60) + " min."));
    }
  }
  if (pending_for(home, link, now))
    return Result(std::string("Still waiting for the owner to answer."));
  {
    // Check and update share one lock, so of two links asking at the same moment just one gets
    // through. The steady clock keeps the gap right when the system time is changed.
    std::lock_guard lock(last_mutex);
    auto moment = now_steady();
    if (last_ask && std::chrono::duration_cast<std::chrono::seconds>(moment - *last_ask).count() <
                        kAskGapSeconds) {
      return Result(
          tl::unexpected(std::string("The owner was just asked. Try again in a few seconds.")));
    }
    last_ask = moment;
  }
  // Viewing never outlasts the link: one that expires in 90 seconds caps the grant at 90, even if
  // kViewSeconds is longer.
  std::int64_t until = std::min(now + kViewSeconds, link_expires);
  // Must come before the thread starts, since put_to_phone drops an answer that has no matching
  // ask on disk.
  if (auto written = write(ask_path(home), Ask{link, now, until}); !written)
    return Result(tl::unexpected(written.error()));
  if (!talk::paired(home)) return Result(common::for_desktop("Asked the owner on their Mac."));
  try {
    // The thread gets its own copies of the strings and is detached, so the request returns at
    // once instead of waiting for the owner.
    std::thread(put_to_phone, home, link, until).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return Result(common::for_desktop("Asked the owner on their phone and on their Mac."));
}

// Settings and grant are checked on each call, so turning live viewing off or removing the grant
// takes effect with the next frame.
std::optional<std::string> frame(std::string_view home, std::string_view link) {
  if (!settings(home).live || !granted(home, link)) return std::nullopt;
  std::string path = paths::join(screens_dir(home), "live.jpg");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  auto now = now_wall();
  // An old picture is withheld, so a capture that has stopped does not look live. A file time
  // ahead of the clock is refused as well, because its age cannot be told.
  if (written > now || now - written > std::chrono::milliseconds(kFreshMillis)) return std::nullopt;
  auto bytes = paths::read_regular_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Meant for when frame gave nothing. The checks follow the same order as there, so the first
// obstacle is the one named; "starting" is what remains, including a capture.json that is missing
// or says nothing of permission.
std::string why_no_frame(std::string_view home, std::string_view link) {
  if (!settings(home).live) return "off";
  if (!granted(home, link)) return "not-granted";
  if (auto capture = read_object(paths::join(screens_dir(home), "capture.json"))) {
    auto it = capture->find("permission");
    if (it != capture->end() && it->is_boolean() && !it->get<bool>()) return "no-permission";
  }
  return "starting";
}

// until is null unless live viewing is on and this link holds a current grant, so enabled, granted
// and until agree with each other.
Json state(std::string_view home, std::string_view link) {
  bool live = settings(home).live;
  auto until = live ? granted(home, link) : std::nullopt;
  Json out = Json::object();
  out["enabled"] = live;
  out["granted"] = until.has_value();
  out["until"] = until ? Json(*until) : Json(nullptr);
  out["asked"] = pending_for(home, link, now_unix());
  return out;
}

// Picture files must be named with exactly this key for attach to find them. The hash is filled in
// from the right and padded to 16 digits: 0x1f becomes "000000000000001f". With the longest time
// the key has 37 characters, below the 64 that snapshot accepts.
std::string screenshot_key(std::int64_t unix, std::string_view summary) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a(summary);
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = kHex[hash & 15];
  return std::to_string(unix) + "-" + hex;
}

// Changes the timeline in place. The owner gets an address to fetch the full picture from, while
// others get the small picture itself inside the JSON, and only if snapshots are turned on. Parts
// of an unexpected type are skipped and left as they are.
void attach(std::string_view home, Json& timeline, bool owner) {
  if (!owner && !settings(home).snapshots) return;
  if (!timeline.is_object()) return;
  auto sessions = timeline.find("sessions");
  if (sessions == timeline.end() || !sessions->is_array()) return;
  // Counts over all sessions together and rises only when a picture was found, so events without
  // one do not use up kInlineShots.
  std::size_t inline_count = 0;
  for (auto& session : *sessions) {
    if (!session.is_object()) continue;
    auto events = session.find("events");
    if (events == session.end() || !events->is_array()) continue;
    for (auto& event : *events) {
      if (!event.is_object()) continue;
      std::int64_t unix = 0;
      // A missing or unusable time counts as 0 and a missing summary as empty text, so the key can
      // still be built.
      if (auto it = event.find("unix"); it != event.end()) unix = as_i64(*it).value_or(0);
      std::string summary;
      if (auto text = text_of(event, "summary")) summary = *text;
      std::string key = screenshot_key(unix, summary);
      if (owner) {
        if (is_regular(paths::join(screens_dir(home), key + ".jpg")))
          event["screen_url"] = "/api/screen/" + key;
      } else if (inline_count < kInlineShots) {
        if (auto picture = snapshot(home, key, true)) {
          event["screen"] = dashboard::base64url(*picture);
          ++inline_count;
        }
      }
    }
  }
}

// The key becomes part of a file name, so it is held to 64 letters, digits and hyphens. Without a
// slash or a dot it cannot lead out of the screens folder.
std::optional<std::string> snapshot(std::string_view home, std::string_view key, bool small) {
  if (key.empty() || key.size() > 64) return std::nullopt;
  for (char c : key) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  std::string name = std::string(key) + (small ? "-small.jpg" : ".jpg");
  auto bytes = paths::read_regular_file(paths::join(screens_dir(home), name));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Ends viewing and withdraws an open ask, so a phone answer still on its way finds no ask and is
// dropped. The refusal file stays, and its waiting time keeps running.
void stop(std::string_view home) {
  remove_quietly(grant_path(home));
  remove_quietly(ask_path(home));
  remove_quietly(paths::join(screens_dir(home), "live.jpg"));
}

std::vector<std::string> clear(const std::string& home) {
  std::vector<std::string> removed;
  const std::string folder = screens_dir(home);
  // Reached from the folder itself, opened without following a link: a screens folder that is a
  // link or not ours is left alone, so clearing never removes somebody else's files.
  auto root = kestrove_platform::open_own_folder(folder, kestrove_platform::IfMissing::kNone);
  if (!root || !root->valid()) return removed;
  // closedir also closes the descriptor it was given, so the listing works on a duplicate and root
  // stays open for the calls below.
  const int listing = ::dup(root->get());
  if (listing < 0) return removed;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return removed;
  }
  // Names are collected before anything is deleted, because removing entries during readdir may
  // affect what it returns. capture.json is kept, as why_no_frame reads the capture permission
  // from it.
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == "capture.json") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st {};
    // Works relative to the open folder, so swapping the path meanwhile does not redirect the
    // deletion. Links are not followed, and with folders they fail the regular-file test and stay.
    if (::fstatat(root->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    // Only files actually deleted are reported; one that cannot be removed is left out and the
    // loop goes on.
    if (::unlinkat(root->get(), name.c_str(), 0) == 0) {
      removed.push_back(paths::display(paths::join(folder, name)));
    }
  }
  return removed;
}

}  // namespace kestrove::screens
