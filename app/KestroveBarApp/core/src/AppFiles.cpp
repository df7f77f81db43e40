#include "KestroveBar/AppFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/time/rfc3339.hpp"

namespace KestroveBar {

std::optional<Json> parseJsonObject(std::string_view text) {
  auto doc = KestroveProtocol::ProtocolJSON::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

namespace {

void makeParent(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

}  // namespace

std::optional<Json> readJsonObject(const std::string& path) {
  auto text = kestrove_core::paths::read_regular_file(path);
  if (!text) return std::nullopt;
  return parseJsonObject(*text);
}

bool writeJsonObject(const std::string& path, const Json& object) {
  auto text = KestroveProtocol::ProtocolJSON::encode(object);
  if (!text) return false;
  makeParent(path);
  return kestrove_core::paths::replace_file(path, *text).has_value();
}

bool settingFlag(const std::string& settingsPath, std::string_view key, bool fallback) {
  auto object = readJsonObject(settingsPath);
  if (!object) return fallback;
  auto it = object->find(std::string(key));
  if (it == object->end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

void persistSetting(const std::string& settingsPath, std::string_view key, bool value) {
  updateJsonObject(settingsPath, [&](Json& o) { o[std::string(key)] = value; });
}

std::optional<KestroveProtocol::NoticePolicy> loadNoticePolicy(
    const std::string& settingsPath, const KestroveProtocol::NoticePolicy& fallback) {
  auto object = readJsonObject(settingsPath);
  if (!object) return std::nullopt;
  return noticePolicyFrom(*object, fallback);
}

KestroveProtocol::NoticePolicy noticePolicyFrom(const Json& object,
                                                const KestroveProtocol::NoticePolicy& fallback) {
  KestroveProtocol::NoticePolicy notice = fallback;
  auto field = [&](const char* key) -> const Json* {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  // Whole numbers only: a fraction or a number beyond int counts as another type.
  auto minutes = [&](const char* key, int& out) {
    const Json* v = field(key);
    if (v && (v->is_number_integer()) && v->get<std::int64_t>() >= INT32_MIN &&
        v->get<std::int64_t>() <= INT32_MAX) {
      out = static_cast<int>(v->get<std::int64_t>());
    }
  };
  if (const Json* v = field("quietHoursEnabled"); v && v->is_boolean()) {
    notice.quietHoursEnabled = v->get<bool>();
  }
  minutes("quietStartMinutes", notice.quietStartMinutes);
  minutes("quietEndMinutes", notice.quietEndMinutes);
  if (const Json* v = field("lastDailyBlockDay"); v && v->is_string()) {
    notice.lastDailyBlockDay = v->get<std::string>();
  }
  return notice;
}

void persistNoticePolicy(const std::string& settingsPath,
                         const KestroveProtocol::NoticePolicy& notice) {
  updateJsonObject(settingsPath, [&](Json& o) {
    o["quietHoursEnabled"] = notice.quietHoursEnabled;
    o["quietStartMinutes"] = notice.quietStartMinutes;
    o["quietEndMinutes"] = notice.quietEndMinutes;
    o["lastDailyBlockDay"] = notice.lastDailyBlockDay;
  });
}

std::optional<TimePoint> parsePause(std::string_view text, TimePoint now) {
  auto object = parseJsonObject(text);
  if (!object) return std::nullopt;
  auto it = object->find("until");
  if (it == object->end() || !it->is_number()) return std::nullopt;
  double seconds = it->get<double>();
  // Beyond a few thousand years the moment no longer fits the clock's range.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return std::nullopt;
  auto until = TimePoint(
      std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
  if (until <= now) return std::nullopt;
  return until;
}

std::optional<TimePoint> loadPause(const std::string& pausePath, TimePoint now) {
  auto text = kestrove_core::paths::read_regular_file(pausePath);
  if (!text) return std::nullopt;
  return parsePause(*text, now);
}

void persistPause(const std::string& pausePath, std::optional<TimePoint> until, TimePoint now) {
  makeParent(pausePath);
  if (until && *until > now) {
    Json o = Json::object();
    o["until"] = std::chrono::duration<double>(until->time_since_epoch()).count();
    writeJsonObject(pausePath, o);
  } else {
    ::unlink(pausePath.c_str());
  }
}

bool appendEventLog(const std::string& logPath, std::string_view kind, const Json& fields,
                    TimePoint now) {
  Json o = Json::object();
  o["ts"] = kestrove_core::time::format_utc(now, kestrove_core::time::Fraction::Seconds);
  o["event"] = std::string(kind);
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) o[it.key()] = it.value();
  }
  auto text = KestroveProtocol::ProtocolJSON::encode(o);
  if (!text) return false;
  std::string line = *text + "\n";
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(logPath.c_str(), kAppend);
  // Created only when missing: a log that is there but refuses us is never replaced.
  if (fd < 0 && errno == ENOENT) fd = ::open(logPath.c_str(), kAppend | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) fd = ::open(logPath.c_str(), kAppend);
  struct stat st {};
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One write per line, so concurrent appends never interleave inside a line.
  ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      std::fprintf(stderr,
                   "Could not write the app's event log %s (%s): new records are dropped.\n",
                   logPath.c_str(), std::strerror(err));
    }
  }
  return ok;
}

}  // namespace KestroveBar
