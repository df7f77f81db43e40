#include "dashboard/request.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::dashboard {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view Request::route() const {
  std::string_view p = path;
  return p.substr(0, p.find('?'));
}

std::string_view Request::query() const {
  std::string_view p = path;
  auto at = p.find('?');
  return at == std::string_view::npos ? std::string_view() : p.substr(at + 1);
}

void HeadReader::fail(std::string why) {
  state_ = State::failed;
  error_ = std::move(why);
  partial_.clear();
}

void HeadReader::take_line(std::string_view line) {
  if (first_line_) {
    first_line_ = false;
    if (!kestrove_core::text::is_utf8(line)) return fail("request line is not UTF-8");
    auto words = kestrove_core::text::split_white_space(line);
    if (!words.empty()) request_.method = std::string(words[0]);
    if (words.size() > 1) request_.path = std::string(words[1]);
    return;
  }
  if (line.empty() || line == "\n" || line == "\r\n") {
    state_ = State::done;
    return;
  }
  if (!kestrove_core::text::is_utf8(line)) return fail("header line is not UTF-8");
  // Once 100 header lines are read, the rest of the head is left unread.
  if (++header_lines_ == kMaxHeaderLines) state_ = State::done;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(kestrove_core::text::trim(line.substr(0, colon)));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string value(kestrove_core::text::trim(line.substr(colon + 1)));
  if (name == "host") {
    request_.host = std::move(value);
  } else if (name == "origin") {
    request_.origin = std::move(value);
  } else if (name == "x-kestrove-token") {
    request_.token = std::move(value);
  }
}

HeadReader::State HeadReader::feed(std::string_view bytes) {
  while (state_ == State::reading && !bytes.empty()) {
    auto newline = bytes.find('\n');
    std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
    if (partial_.size() + take > kMaxLineBytes) {
      fail("line too long");
      break;
    }
    std::string_view piece = bytes.substr(0, take);
    bytes.remove_prefix(take);
    if (newline == std::string_view::npos) {
      partial_.append(piece);
    } else if (partial_.empty()) {
      take_line(piece);
    } else {
      partial_.append(piece);
      std::string line = std::move(partial_);
      partial_.clear();
      take_line(line);
    }
  }
  return state_;
}

HeadReader::State HeadReader::finish() {
  if (state_ != State::reading) return state_;
  // The last line may lack its line end; an empty one ends the head like an empty line.
  std::string line = std::move(partial_);
  partial_.clear();
  take_line(line);
  if (state_ == State::reading) state_ = State::done;
  return state_;
}

tl::expected<Request, std::string> read_request(const ReadSome& read) {
  HeadReader head;
  std::array<char, 8192> buffer{};
  while (head.state() == HeadReader::State::reading) {
    auto got = read(buffer.data(), buffer.size());
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) {
      head.finish();
    } else {
      head.feed(std::string_view(buffer.data(), std::min(*got, buffer.size())));
    }
  }
  if (head.state() == HeadReader::State::failed) return tl::unexpected(head.error());
  return head.request();
}

tl::expected<Request, std::string> parse_request(std::string_view bytes) {
  ReadSome from_bytes = [&bytes](char* buffer,
                                 std::size_t size) -> tl::expected<std::size_t, std::string> {
    std::size_t n = std::min(size, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    bytes.remove_prefix(n);
    return n;
  };
  return read_request(from_bytes);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
      ++i;
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 3;
    } else {
      bytes += c;
      ++i;
    }
  }
  return kestrove_core::paths::display(bytes);
}

std::string query_value(std::string_view query, std::string_view key, std::string_view fallback) {
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.substr(0, key.size()) == key &&
        piece[key.size()] == '=') {
      return percent_decode(piece.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) return std::string(fallback);
    query.remove_prefix(amp + 1);
  }
}

}  // namespace kestrove::dashboard
