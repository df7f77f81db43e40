/*
 * Runs the command-line program for the app, describes it as a child process for others to start,
 * and installs a copy of it. Running and installing both begin with the lookup in KestrovePaths
 * and report binaryMissing when it finds nothing. Both run and process build the child's variables
 * through the same environment function, so a child meets the same home and socket either way. The
 * last part reads program output: a share link from a JSON object, and numbers that may arrive as
 * text or wrapped in an object.
 */
#include "KestroveProtocol/KestroveCli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "LenientNumbers.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace KestroveProtocol {

namespace {

// Text with a single invalid byte is dropped whole, not repaired. The two output streams are
// checked separately, so bad bytes in one leave the other intact.
std::string utf8OrEmpty(std::string text) {
  if (!kestrove_core::text::is_utf8(text)) return {};
  return text;
}

}  // namespace

// Both streams are trimmed before the emptiness test, so a stream of only white space adds no
// stray line. With one stream left, that one is returned without a newline.
std::string CliResult::combined() const {
  auto out = kestrove_core::text::trim(stdoutText);
  auto err = kestrove_core::text::trim(stderrText);
  if (!out.empty() && !err.empty()) return std::string(out) + "\n" + std::string(err);
  return std::string(out.empty() ? err : out);
}

std::string CliError::description() const {
  if (kind_ == Kind::binaryMissing) {
    return "Part of Tessiva Kestrove is missing. Please reinstall it from the download.";
  }
  return "Could not run Tessiva Kestrove. " + reason_;
}

namespace KestroveCli {

// Starts from a copy of the app's variables and then overwrites some, so unrelated ones reach the
// child unchanged. The overwriting must come after the copy, or an inherited HOME or socket path
// would win.
std::map<std::string, std::string, std::less<>> environment(const Env& env) {
  auto vars = env.all();
  std::map<std::string, std::string, std::less<>> out(vars.begin(), vars.end());
  out["HOME"] = env.home();
  out["KESTROVE_SOCK"] = JsonLinesClient::defaultSocketPath(env);
  if (auto state = env.value("KESTROVE_STATE_DIR")) out["KESTROVE_STATE_DIR"] = *state;
  return out;
}

CliRun run(const Host& host, const std::vector<std::string>& arguments,
           const std::optional<std::string>& cwd) {
  auto binary = KestrovePaths::agentKestroveBinary(host);
  if (!binary) return tl::unexpected(CliError::binaryMissing());
  return runBinary(host, *binary, arguments, cwd);
}

CliRun runBinary(const Host& host, const std::string& path,
                 const std::vector<std::string>& arguments, const std::optional<std::string>& cwd) {
  // A bare name is a file in the working folder, never a search of PATH.
  std::vector<std::string> argv = {path.find('/') == std::string::npos ? "./" + path : path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  kestrove_platform::RunOptions options;
  options.cwd = cwd;
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment(host.env)) entries.push_back(name + "=" + value);
  options.environment = std::move(entries);
  if (!host.runner) return tl::unexpected(CliError::spawnFailed("no way to start a program"));
  auto ran = host.runner(argv, options);
  if (!ran) return tl::unexpected(CliError::spawnFailed(ran.error()));
  // A non-zero exit status is still a result, not an error; CliError is kept for runs that could
  // not start.
  return CliResult{ran->exit_status, utf8OrEmpty(std::move(ran->out)),
                   utf8OrEmpty(std::move(ran->err))};
}

// Starts nothing: it only hands back the path, arguments and variables a caller needs, or none
// when no program is found.
std::optional<ChildProcess> process(const Host& host, const std::vector<std::string>& arguments) {
  auto binary = KestrovePaths::agentKestroveBinary(host);
  if (!binary) return std::nullopt;
  return ChildProcess{*binary, arguments, environment(host.env)};
}

}  // namespace KestroveCli

namespace CommandLineInstaller {

std::string destinationDirectory(const Env& env) {
  return env.value("KESTROVE_CLI_DIR").value_or("/usr/local/bin");
}

namespace {

// Copies `source` into the already open `out`; false on any failure.
bool copyInto(const std::string& source, int out) {
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the S_ISREG test below
  // then refuses anything but a regular file.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st {};
  bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero means the end of the file was reached; a negative count is a real read error, since
      // EINTR was already retried.
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than asked, so the loop goes on from `done` until the whole block
    // is out. A write of zero bytes counts as failure, which keeps the loop from spinning.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ::close(in);
  return ok;
}

}  // namespace

// Builds the complete copy under a temporary name and renames it into place last, so the
// destination name never shows a half-written program. A failure before the rename leaves an older
// copy as it was.
tl::expected<std::string, CliError> install(const Host& host) {
  auto binary = KestrovePaths::agentKestroveBinary(host);
  if (!binary) return tl::unexpected(CliError::binaryMissing());
  const auto failed =
      tl::unexpected(CliError::spawnFailed("Could not install the command-line tool."));
  std::string folder = destinationDirectory(host.env);
  std::string destination = KestrovePaths::join(folder, "kestrove");
  if (!KestrovePaths::ensureDirectory(folder)) return failed;

  // The temporary file sits in the destination folder because rename cannot cross file systems.
  // mkstemp replaces the X characters in this string, so `temp` then holds the real name.
  std::string temp = KestrovePaths::join(folder, ".kestrove.install.XXXXXX");
  int out = ::mkstemp(temp.data());
  if (out < 0) return failed;
  // mkstemp creates the file for its owner only, so the mode is set explicitly, which the umask
  // does not affect. fsync comes before the rename so that the contents are pushed to disk before
  // the name points to them.
  bool ok = copyInto(*binary, out) && ::fchmod(out, 0755) == 0 && ::fsync(out) == 0;
  // close stands first in the condition so the descriptor is closed even when the copy failed, and
  // a close error also stops the install.
  ok = ::close(out) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), destination.c_str()) != 0) {
    ::unlink(temp.c_str());
    return failed;
  }
  return destination;
}

}  // namespace CommandLineInstaller

namespace ShareLink {

std::optional<std::string> url(std::string_view output) {
  auto doc = ProtocolJSON::parse(output);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json* link = member(*doc, "url");
  if (!link || !link->is_string()) return std::nullopt;
  return link->get<std::string>();
}

}  // namespace ShareLink

std::optional<std::uint64_t> lenientUInt64(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned values must be taken before the is_number_integer branch, which also accepts them and
  // would read them as int64.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto v = value->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value->is_number_float()) {
    double v = value->get<double>();
    // The negated comparison refuses NaN as well as negatives. 18446744073709551616 is 2^64, the
    // first double too large for the result; a fraction below it is cut, so 3.9 gives 3.
    if (!(v >= 0) || v >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    std::string_view digits = text;
    if (digits.starts_with('+')) {
      digits.remove_prefix(1);
    } else if (digits.starts_with('-')) {
      digits.remove_prefix(1);
      // After a minus sign only zeros are accepted: "-0" gives 0, while "-" and "-1" give none.
      if (digits.empty() || digits.find_first_not_of('0') != std::string_view::npos) {
        return std::nullopt;
      }
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      auto d = static_cast<std::uint64_t>(c - '0');
      // Checks before multiplying, so `out` never wraps. With out at 1844674407370955161 a last
      // digit 5 passes, giving UINT64_MAX, while for 6 the limit falls to 1844674407370955160 and
      // the text is refused.
      if (out > (UINT64_MAX - d) / 10) return std::nullopt;
      out = out * 10 + d;
    }
    return out;
  }
  return std::nullopt;
}

std::optional<double> lenientDouble(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // strtod skips leading white space by itself, so " 7" has to be refused before the call.
    if (text.empty() || text.find_first_of(" \t\n\r\f\v") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The end pointer must reach the full length, which refuses trailing characters. isfinite
    // refuses "nan", "inf" and values too large for a double.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  }
  if (value->is_object()) {
    // "value" wins whenever it is present, even if it cannot be read; "risk_score" is tried only
    // without it. The call recurses, so the inner value may itself be text or another wrapper.
    if (const Json* inner = member(*value, "value")) return lenientDouble(inner);
    if (const Json* inner = member(*value, "risk_score")) return lenientDouble(inner);
  }
  return std::nullopt;
}

}  // namespace KestroveProtocol
