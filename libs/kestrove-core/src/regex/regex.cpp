#define PCRE2_CODE_UNIT_WIDTH 8
#include "kestrove_core/regex/regex.hpp"

#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

namespace kestrove_core::regex {

namespace {

// Budgets for one match call. The match limit counts backtracking steps (per start position),
// the depth limit bounds nested backtracking in the interpreter, the heap limit its memory; the
// JIT honours the match limit and runs on a bounded stack. Ordinary patterns stay far below all
// of them; a pattern with catastrophic backtracking hits one and reports it.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKiB = 16 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread scratch: the match context with the limits and the JIT stack, and match data
// grown to the largest group count this thread has needed.
struct Scratch {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;

  Scratch() {
    context = pcre2_match_context_create(nullptr);
    if (context == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    pcre2_set_heap_limit(context, kHeapLimitKiB);
    jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~Scratch() {
    if (data != nullptr) pcre2_match_data_free(data);
    if (jit_stack != nullptr) pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  pcre2_match_data* data_for(std::uint32_t needed_pairs) {
    if (needed_pairs > pairs) {
      if (data != nullptr) pcre2_match_data_free(data);
      data = pcre2_match_data_create(needed_pairs, nullptr);
      if (data == nullptr) throw std::bad_alloc();
      pairs = needed_pairs;
    }
    return data;
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

MatchError match_error(int rc) {
  MatchError e;
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      e.kind = MatchError::Kind::Limit;
      e.message = "regular expression gave up on this text: " + pcre2_message(rc);
      return e;
    case PCRE2_ERROR_BADOFFSET:
      e.kind = MatchError::Kind::Other;
      e.message = "regular expression start offset is past the end of the text";
      return e;
    default:
      break;
  }
  // All UTF-8 errors are below -2 and above PCRE2_ERROR_UTF8_ERR21 (inclusive), plus the
  // start-offset error.
  if ((rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) ||
      rc == PCRE2_ERROR_BADUTFOFFSET) {
    e.kind = MatchError::Kind::InvalidUtf8;
    e.message = "text is not valid UTF-8: " + pcre2_message(rc);
    return e;
  }
  e.kind = MatchError::Kind::Other;
  e.message = "regular expression match failed: " + pcre2_message(rc);
  return e;
}

}  // namespace

// JIT compiling costs far more than one interpreted match, and most programs of this project
// live for a single hook call that runs each pattern once or twice. So a pattern runs in the
// interpreter until it has been used kJitAfterUses times or meets a long subject; then a
// JIT-compiled copy is made once and published for every later match. The copy (rather than
// compiling the shared code in place) keeps threads that are matching meanwhile safe.
constexpr std::uint32_t kJitAfterUses = 16;
constexpr std::size_t kJitSubjectBytes = 64 * 1024;

struct Regex::Code {
  pcre2_code* code = nullptr;
  mutable std::atomic<const pcre2_code*> jitted{nullptr};
  mutable std::atomic<std::uint32_t> uses{0};
  mutable std::once_flag jit_once;
  mutable pcre2_code* jit_copy = nullptr;

  ~Code() {
    pcre2_code_free(jit_copy);
    pcre2_code_free(code);
  }

  // The code to match `subject_size` bytes with.
  const pcre2_code* for_match(std::size_t subject_size) const {
    if (const pcre2_code* j = jitted.load(std::memory_order_acquire)) return j;
    if (uses.fetch_add(1, std::memory_order_relaxed) + 1 < kJitAfterUses &&
        subject_size < kJitSubjectBytes) {
      return code;
    }
    std::call_once(jit_once, [this] {
      pcre2_code* copy = pcre2_code_copy(code);
      // JIT is an optimisation only: where it is unavailable the interpreter goes on.
      if (copy != nullptr && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0) {
        jit_copy = copy;
        jitted.store(copy, std::memory_order_release);
      } else {
        pcre2_code_free(copy);
      }
    });
    const pcre2_code* j = jitted.load(std::memory_order_acquire);
    return j != nullptr ? j : code;
  }
};

std::string RegexError::to_string() const {
  return fmt::format("{} at offset {}", message, offset);
}

tl::expected<Regex, RegexError> Regex::compile(std::string_view pattern, Options options) {
  // `$` means the end of the text only (not before a final line feed): patterns that anchor a
  // whole name must not accept a trailing newline smuggled into it.
  std::uint32_t flags = PCRE2_DOLLAR_ENDONLY;
  if (options.utf) flags |= PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    return tl::unexpected(RegexError{pcre2_message(error_code), error_offset});
  }
  auto holder = std::make_shared<Code>();
  holder->code = code;
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);

  Regex regex;
  regex.code_ = std::move(holder);
  regex.pattern_ = std::string(pattern);
  regex.group_count_ = captures;
  regex.utf_ = options.utf;
  return regex;
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  std::string key(name);
  int n = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

namespace {

// One pcre2_match call. Returns the number of set pairs (>= 1) on a match, 0 on no match,
// or the error. `ovector` then holds the offsets in the scratch match data.
struct Run {
  int rc;
  const PCRE2_SIZE* ovector;
};

Run run(const pcre2_code* code, std::uint32_t pairs, std::string_view text, std::size_t start,
        std::uint32_t flags) {
  Scratch& s = scratch();
  pcre2_match_data* data = s.data_for(pairs);
  // An empty view may carry a null pointer; PCRE2 wants a valid one even for length zero.
  const char* subject = text.data() != nullptr ? text.data() : "";
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), start, flags, data,
                       s.context);
  return {rc, pcre2_get_ovector_pointer(data)};
}

}  // namespace

namespace {

template <typename T, typename Make>
Result<std::optional<T>> single(const pcre2_code* code, std::uint32_t pairs, std::string_view text,
                                std::size_t start, std::uint32_t flags, Make make) {
  if (start > text.size()) return tl::unexpected(match_error(PCRE2_ERROR_BADOFFSET));
  Run r = run(code, pairs, text, start, flags);
  if (r.rc == PCRE2_ERROR_NOMATCH) return std::optional<T>();
  if (r.rc < 0) return tl::unexpected(match_error(r.rc));
  return std::optional<T>(make(r));
}

Match whole(const Run& r) { return Match{r.ovector[0], r.ovector[1]}; }

Captures groups(const Run& r, std::uint32_t pairs) {
  Captures c;
  c.groups.resize(pairs);
  for (std::uint32_t i = 0; i < pairs && static_cast<int>(i) < r.rc; ++i) {
    PCRE2_SIZE a = r.ovector[2 * i];
    PCRE2_SIZE b = r.ovector[2 * i + 1];
    if (a != PCRE2_UNSET) c.groups[i] = Match{a, b};
  }
  return c;
}

// Length of the character that starts at `pos` (1 for bytes mode or a stray byte).
std::size_t char_len(std::string_view text, std::size_t pos, bool utf) {
  if (!utf || pos >= text.size()) return 1;
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n, text.size() - pos);
}

// Drives a left-to-right scan of non-overlapping matches, calling `on_match` for each. The UTF
// check runs once for the whole text, not once per match.
template <typename OnMatch>
tl::expected<void, MatchError> scan(const pcre2_code* code, std::uint32_t pairs, bool utf,
                                    std::string_view text, OnMatch on_match) {
  std::size_t pos = 0;
  std::uint32_t checked = 0;
  bool retry_nonempty = false;
  while (pos <= text.size()) {
    std::uint32_t flags = checked;
    if (retry_nonempty) flags |= PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    Run r = run(code, pairs, text, pos, flags);
    if (utf) checked = PCRE2_NO_UTF_CHECK;
    if (r.rc == PCRE2_ERROR_NOMATCH) {
      if (!retry_nonempty) break;
      // No non-empty match at the spot of the last empty one: step over one character.
      retry_nonempty = false;
      pos += char_len(text, pos, utf);
      continue;
    }
    if (r.rc < 0) return tl::unexpected(match_error(r.rc));
    on_match(r);
    pos = r.ovector[1];
    retry_nonempty = r.ovector[0] == r.ovector[1];
  }
  return {};
}

}  // namespace

Result<bool> Regex::is_match(std::string_view text) const {
  return find(text).map([](const std::optional<Match>& m) { return m.has_value(); });
}

Result<std::optional<Match>> Regex::find(std::string_view text, std::size_t start) const {
  return single<Match>(code_->for_match(text.size()), 1, text, start, 0, whole);
}

Result<std::optional<Match>> Regex::find_at(std::string_view text, std::size_t pos) const {
  return single<Match>(code_->for_match(text.size()), 1, text, pos, PCRE2_ANCHORED, whole);
}

Result<bool> Regex::full_match(std::string_view text) const {
  auto m = single<Match>(code_->for_match(text.size()), 1, text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, whole);
  return m.map([](const std::optional<Match>& found) { return found.has_value(); });
}

Result<std::vector<Match>> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  auto done = scan(code_->for_match(text.size()), 1, utf_, text, [&](const Run& r) { out.push_back(whole(r)); });
  if (!done) return tl::unexpected(done.error());
  return out;
}

Result<std::optional<Captures>> Regex::captures(std::string_view text, std::size_t start) const {
  auto pairs = static_cast<std::uint32_t>(group_count_ + 1);
  return single<Captures>(code_->for_match(text.size()), pairs, text, start, 0,
                          [pairs](const Run& r) { return groups(r, pairs); });
}

Result<std::vector<Captures>> Regex::captures_all(std::string_view text) const {
  auto pairs = static_cast<std::uint32_t>(group_count_ + 1);
  std::vector<Captures> out;
  auto done =
      scan(code_->for_match(text.size()), pairs, utf_, text, [&](const Run& r) { out.push_back(groups(r, pairs)); });
  if (!done) return tl::unexpected(done.error());
  return out;
}

}  // namespace kestrove_core::regex
