#include "ml/guess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "recorder/folders.hpp"
#include "tracker/status.hpp"

namespace kestrove::guess {

namespace json = kestrove_core::json;
using json::Json;
using kestrove::recorder::Observed;

namespace {

constexpr const char* kBy = "on-device model";
constexpr std::size_t kNewestRecords = 500;
constexpr float kAskBelow = 0.8f;
constexpr float kMost = 0.95f;

bool utf8(std::string_view s) { return kestrove_core::text::is_utf8(s); }

// A JSON number as a 32-bit float; past the float range is infinity (a plain conversion would
// be undefined there).
float to_float(const Json& number) {
  double value = number.get<double>();
  if (std::fabs(value) > std::numeric_limits<float>::max()) {
    return std::copysign(std::numeric_limits<float>::infinity(), value);
  }
  return static_cast<float>(value);
}

std::optional<std::string> text_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<float> number_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return to_float(*it);
}

std::optional<Json> object(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

float clamp(float p) {
  if (p < 0) return 0;
  if (p > kMost) return kMost;
  return p == 0 ? 0 : p;  // one zero: a stored "-0" would read back as the integer 0
}

}  // namespace

std::string guesses_path(std::string_view home) {
  return kestrove::recorder::state_folder(std::string(home)) + "/guesses.jsonl";
}

std::optional<std::string> to_json_line(const Guess& guess) {
  if (!utf8(guess.id) || !utf8(guess.app) || !utf8(guess.by)) return std::nullopt;
  // The shortest text that reads back as the same float: 0.95, not the 0.949999988… of its
  // 64-bit widening.
  char number[32];
  auto [end, ec] = std::to_chars(number, number + sizeof number, guess.probability);
  if (ec != std::errc() || !std::isfinite(guess.probability)) return std::nullopt;
  return "{\"id\":" + json::to_compact(Json(guess.id)) +
         ",\"app\":" + json::to_compact(Json(guess.app)) +
         ",\"probability\":" + std::string(number, end) +
         ",\"by\":" + json::to_compact(Json(guess.by)) + "}";
}

std::optional<Guess> parse_guess(std::string_view line) {
  auto doc = object(line);
  if (!doc) return std::nullopt;
  auto id = text_member(*doc, "id");
  auto app = text_member(*doc, "app");
  auto probability = number_member(*doc, "probability");
  auto by = text_member(*doc, "by");
  if (!id || !app || !probability || !by) return std::nullopt;
  return Guess{std::move(*id), std::move(*app), *probability, std::move(*by)};
}

std::optional<Answer> parse_answer(std::string_view text) {
  auto doc = object(kestrove_core::text::trim(text));
  if (!doc) return std::nullopt;
  auto app = text_member(*doc, "app");
  auto probability = number_member(*doc, "probability");
  if (!app || !probability) return std::nullopt;
  return Answer{std::move(*app), *probability};
}

std::map<std::string, Guess> read(std::string_view home) {
  std::map<std::string, Guess> out;
  auto text = kestrove_core::paths::read_regular_file(guesses_path(home),
                                                      kestrove_core::paths::kSettingsMaxBytes);
  if (!text) return out;
  // Line by line: a damaged line (even one that is not UTF-8) costs only its own guess.
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto guess = parse_guess(line)) {
      std::string id = guess->id;
      out.insert_or_assign(std::move(id), std::move(*guess));
    }
  }
  return out;
}

std::optional<std::string> helper() {
  if (const char* set = std::getenv("KESTROVE_GUESS"); set && *set) return std::string(set);
  auto exe = kestrove_platform::current_exe();
  if (!exe) return std::nullopt;
  std::string beside = (std::filesystem::path(*exe).parent_path() / "kestrove-guess").string();
  struct stat st {};
  if (::stat(beside.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return beside;
}

std::optional<std::string> request_json(const Observed& record) {
  if (!utf8(record.summary)) return std::nullopt;
  for (const auto* text : {&record.folder, &record.evidence}) {
    if (*text && !utf8(**text)) return std::nullopt;
  }
  if (!std::all_of(record.candidates.begin(), record.candidates.end(), utf8)) return std::nullopt;
  Json request = Json::object();
  request["change"] = record.summary;
  request["folder"] = record.folder ? Json(*record.folder) : Json(nullptr);
  request["candidates"] = record.candidates;
  request["evidence"] = record.evidence ? Json(*record.evidence) : Json(nullptr);
  return json::to_compact(request);
}

std::optional<Guess> ask(const std::string& program, const Observed& record, const Times& times) {
  auto request = request_json(record);
  if (!request) return std::nullopt;
  kestrove_platform::RunOptions options;
  options.input = std::move(*request);
  options.timeout = times.deadline;
  options.exit_poll = times.poll;
  options.max_output = kMaxAnswer;
  // The deadline ends whatever the helper started too, not only the helper.
  options.own_group = true;
  auto ran = kestrove_platform::run_capture({program}, options);
  if (!ran || ran->timed_out || ran->exit_status != 0 || ran->out_cut) return std::nullopt;
  auto answer = parse_answer(ran->out);
  if (!answer) return std::nullopt;
  // Byte for byte: the guess must name an app exactly as the record lists it.
  if (std::find(record.candidates.begin(), record.candidates.end(), answer->app) ==
      record.candidates.end()) {
    return std::nullopt;
  }
  if (!record.id) return std::nullopt;
  return Guess{*record.id, std::move(answer->app), clamp(answer->probability), kBy};
}

bool qualifies(const Observed& record, const std::set<std::string>& guessed) {
  return record.probability && *record.probability < kAskBelow && !record.candidates.empty() &&
         record.id && !guessed.contains(*record.id);
}

bool append(std::string_view home, const Guess& guess) {
  auto line = to_json_line(guess);
  if (!line) return false;
  line->push_back('\n');
  // Non-blocking, so a FIFO planted under the name cannot hold the worker; anything but a
  // regular file is refused.
  int fd = ::open(guesses_path(home).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One write of the whole line: readers without a lock see all of it or none.
  ok = ok && ::write(fd, line->data(), line->size()) == static_cast<ssize_t>(line->size());
  ::close(fd);
  return ok;
}

void pass(const std::string& home, const std::string& program, const Times& times) {
  std::set<std::string> guessed;
  for (auto& [id, guess] : read(home)) guessed.insert(id);
  for (const Observed& record : kestrove::tracker::read_activity(home, kNewestRecords)) {
    if (!qualifies(record, guessed)) continue;
    // An answer that cannot be kept is dropped: the record is asked about again next pass.
    if (auto guess = ask(program, record, times)) append(home, *guess);
  }
}

void run(const std::string& home, const Times& times) {
  for (;;) {
    std::this_thread::sleep_for(times.interval);
    if (auto program = helper()) pass(home, *program, times);
  }
}

void spawn() {
  const char* env = std::getenv("HOME");
  if (!env || !*env) return;
  try {
    std::thread([home = std::string(env)] {
      kestrove_platform::set_thread_name("kestrove-guess");
      run(home, Times{});
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the daemon goes on without guesses.
  }
}

}  // namespace kestrove::guess
