/*
 * Works on paths purely as text, without touching the file system. split cuts a path into parts,
 * and file_name and the comparisons are built on it, so they agree on what repeated slashes and
 * dots mean. ".." is kept as a part and not resolved. display makes printable UTF-8 from arbitrary
 * bytes.
 */
#include "kestrove_core/paths/components.hpp"

#include <algorithm>

namespace kestrove_core::paths {

// The parts are views into path, which must outlive them. "/a//./b/" gives a and b; "./a" gives
// "." and a.
Components split(std::string_view path) {
  Components out;
  out.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  // i may equal the size, after a trailing slash or for an empty path; that round sees an empty
  // part and drops it.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && (part != "." || (first && !out.absolute && i == 0))) {
      out.parts.push_back(part);
    }
    first = false;
    i = end + 1;
  }
  return out;
}

std::string join(std::string_view base, std::string_view rest) {
  // An absolute rest replaces base altogether.
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  if (base.empty()) return std::string(rest);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  Components c = split(path);
  if (c.parts.empty()) return std::nullopt;
  std::string_view last = c.parts.back();
  // A "." gets here only when it is the whole path; "a/." has lost its dot in split and yields a.
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

namespace {

// Puts "." and ".." ahead of ordinary names. By bytes alone "-a" would sort before "..", as '-' is
// less than '.'.
int rank(std::string_view part) {
  if (part == ".") return 0;
  if (part == "..") return 1;
  return 2;
}

}  // namespace

int compare_paths(std::string_view a, std::string_view b) {
  Components ca = split(a);
  Components cb = split(b);
  if (ca.absolute != cb.absolute) return ca.absolute ? -1 : 1;
  std::size_t n = std::min(ca.parts.size(), cb.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    int ra = rank(ca.parts[i]);
    int rb = rank(cb.parts[i]);
    if (ra != rb) return ra < rb ? -1 : 1;
    int c = ca.parts[i].compare(cb.parts[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (ca.parts.size() == cb.parts.size()) return 0;
  // With equal leading parts the shorter path comes first: /a before /a/b.
  return ca.parts.size() < cb.parts.size() ? -1 : 1;
}

bool same_path(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

namespace {

// Length of the well-formed UTF-8 sequence at `s`, or the length of its maximal invalid
// prefix as a negative number (at least one byte).
long sequence_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // The tighter bounds refuse overlong forms and, with lead ED, surrogates.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  std::size_t i = 1;
  for (int k = 0; k < need; ++k, ++i) {
    // i counts the bytes that were still good: E2 82 followed by 'A' gives -2, and 'A' is read
    // afresh.
    if (i >= s.size() || b(i) < lo || b(i) > hi) return -static_cast<long>(i);
    // Only the second byte has special bounds; later ones take the full range.
    lo = 0x80;
    hi = 0xBF;
  }
  return static_cast<long>(i);
}

}  // namespace

std::string display(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    long n = sequence_length(path);
    if (n > 0) {
      out.append(path.substr(0, static_cast<std::size_t>(n)));
      path.remove_prefix(static_cast<std::size_t>(n));
    } else {
      // One U+FFFD stands for each invalid stretch. sequence_length never returns 0, so the loop
      // always advances.
      out.append("\xEF\xBF\xBD");
      path.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

}  // namespace kestrove_core::paths
