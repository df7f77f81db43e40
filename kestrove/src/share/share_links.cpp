/*
 * Keeps a table of share links and the dashboard token in the configuration folder, and encrypts
 * answers under a link's key. Creating a link takes a file lock, loads the table, adds a random id
 * and key, saves the whole table and only then returns the address; revoking saves an empty table
 * under the same lock. The table stores the key as hexadecimal, the form `encrypt_for` takes,
 * while the address carries the same 32 bytes in base64url. Failures travel up as text, except
 * that `load_links` and `read_token` turn them into an empty result.
 */
#include "share/share_links.hpp"

#include <fcntl.h>
// AES-256-GCM from Nettle: it picks the processor's AES and carry-less multiply instructions at
// run time, and brings no provider tables that every `kestrove hook` process would have to
// relocate at start (OpenSSL's EVP layer does). The envelope's bytes are the same AES-256-GCM.
#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/settings_file.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "online/settings.hpp"

#ifndef KESTROVE_SHARE_BASE
#error "KESTROVE_SHARE_BASE must be set by the build"
#endif

namespace kestrove::dashboard {
namespace {

using kestrove_core::json::Json;

std::string errno_text(int error) { return std::generic_category().message(error); }

using Fd = kestrove_platform::UniqueFd;

// The lock has a file of its own because saving replaces the table: `flock` belongs to the opened
// file, so a lock on the table would stay with the old file while the next process locked the new
// one.
std::string lock_path(std::string_view home) {
  return kestrove_core::paths::join(online::config_dir(home), "share-links.lock");
}

tl::expected<void, std::string> make_config_dir(std::string_view home) {
  auto made = kestrove_platform::make_own_folder(online::config_dir(home));
  if (made) return {};
  // Code 0 marks an error whose message stands by itself; other codes get the folder's name in
  // front.
  if (made.error().code == 0) return tl::unexpected(made.error().message);
  return tl::unexpected("could not create " + online::config_dir(home) + ": " +
                        made.error().text());
}

// Holds an exclusive lock on the sibling lock file, so that creations and revocations from the
// dashboard's threads and from other processes never lose each other's changes.
tl::expected<Fd, std::string> lock_links(std::string_view home) {
  if (auto made = make_config_dir(home); !made) return tl::unexpected(made.error());
  std::string path = lock_path(home);
  // O_CLOEXEC matters for the lock too: a program started meanwhile would inherit the descriptor
  // and could keep the lock alive after this process closes its own.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return tl::unexpected("could not open " + path + ": " + errno_text(errno));
  Fd held(fd);
  // Each call opens the file anew, so the lock also excludes other threads of this process. For
  // the same reason a thread that already holds it must not call this again: it would wait for
  // itself.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return tl::unexpected("could not lock " + path + ": " + errno_text(errno));
  }
  // The lock lasts as long as the returned descriptor, so callers keep it in a local variable
  // until their save is done.
  return held;
}

// Sets mode 0600 on the regular file at `path` without following a link there.
tl::expected<void, std::string> make_private(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer. Check and mode change
  // both go through this descriptor, so they apply to the same file even if the path is swapped in
  // between.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return tl::unexpected("could not open " + path + ": " + errno_text(errno));
  Fd held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return tl::unexpected(path + " is not a regular file");
  }
  if (::fchmod(fd, 0600) != 0) {
    return tl::unexpected("could not set the mode of " + path + ": " + errno_text(errno));
  }
  return {};
}

}  // namespace

std::string links_path(std::string_view home) {
  return kestrove_core::paths::join(online::config_dir(home), "share-links.json");
}

std::string links_json(const Links& links) {
  Json object = Json::object();
  for (const auto& [id, link] : links) {
    Json entry = Json::object();
    entry["expires_unix"] = link.expires_unix;
    entry["key_hex"] = link.key_hex;
    object[id] = std::move(entry);
  }
  return kestrove_core::json::to_pretty(object);
}

// One bad entry rejects the whole text, and `save_links` relies on that verdict to decide whether
// the old file must be kept aside. Extra fields in an entry are ignored; the key's length and
// digits are checked later, in `hex32`.
std::optional<Links> read_links(std::string_view text) {
  auto parsed = kestrove_core::json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Links all;
  for (const auto& [id, value] : parsed->items()) {
    if (!value.is_object()) return std::nullopt;
    auto expires = value.find("expires_unix");
    auto key = value.find("key_hex");
    if (expires == value.end() || key == value.end() || !key->is_string()) return std::nullopt;
    std::int64_t seconds = 0;
    if (expires->is_number_integer()) {
      // A number above the signed range, such as 9223372036854775808, is held as unsigned and
      // would turn negative in the conversion below, so it is refused first.
      if (expires->is_number_unsigned() &&
          expires->get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      seconds = expires->get<std::int64_t>();
    } else {
      return std::nullopt;
    }
    all[id] = Link{seconds, key->get<std::string>()};
  }
  return all;
}

Links parse_links(std::string_view text, std::int64_t now) {
  Links all = read_links(text).value_or(Links{});
  Links valid;
  for (auto& [id, link] : all) {
    // The expiry second itself no longer counts: a link with `expires_unix` 1000 is valid at 999
    // and gone at 1000.
    if (link.expires_unix > now) valid.emplace(id, std::move(link));
  }
  return valid;
}

// Expired links are dropped here, and `create_link` saves what this returns, so making a link also
// clears old entries from the file.
Links load_links(std::string_view home) {
  std::int64_t now = online::now_unix();
  auto text = kestrove_platform::read_own_file(online::config_dir(home), "share-links.json",
                                               kestrove_core::paths::kSettingsMaxBytes);
  if (!text || !*text) return {};
  return parse_links(**text, now);
}

tl::expected<void, std::string> save_links(std::string_view home, const Links& links) {
  if (auto made = make_config_dir(home); !made) return made;
  std::string path = links_path(home);
  // This must come before the replacement, which would otherwise destroy a table that `read_links`
  // could not understand.
  auto kept = kestrove_core::paths::keep_unread_settings(
      path, [](std::string_view text) { return read_links(text).has_value(); });
  if (!kept) return tl::unexpected(kept.error());
  if (auto written = kestrove_core::paths::replace_file(path, links_json(links)); !written) {
    return tl::unexpected("could not write " + path + ": " + written.error().message());
  }
  // The replacement keeps the mode of the file it replaced; the table must stay private.
  return make_private(path);
}

tl::expected<std::string, std::string> create_link(std::string_view home) {
  auto lock = lock_links(home);
  if (!lock) return tl::unexpected(lock.error());
  Links links = load_links(home);
  // 18 bytes divide evenly by three and give a 24-character id; the 32-byte key gives 43
  // characters in the address and 64 in the table.
  auto id = random_bytes(18);
  if (!id) return tl::unexpected(id.error());
  auto key = random_bytes(32);
  if (!key) return tl::unexpected(key.error());
  std::string link_id = base64url(*id);
  links[link_id] =
      Link{online::now_unix() + kLinkSeconds, kestrove_core::signed_::encode_hex(*key)};
  if (auto saved = save_links(home, links); !saved) return tl::unexpected(saved.error());
  return public_base() + "/l/" + link_id + "#" + base64url(*key);
}

tl::expected<void, std::string> revoke_links(std::string_view home) {
  auto lock = lock_links(home);
  if (!lock) return tl::unexpected(lock.error());
  // Nothing is loaded because nothing survives. The lock is still needed: a `create_link` that had
  // loaded the old table could otherwise save it back after this and revive the revoked links.
  return save_links(home, {});
}

std::string public_base() {
  std::string base = KESTROVE_SHARE_BASE;
  if (const char* env = std::getenv("KESTROVE_PUBLIC_URL");
      env != nullptr && *env != '\0' && kestrove_core::text::is_utf8(env)) {
    base = env;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // This is 4n/3 rounded up, the exact unpadded length: 1 byte gives 2 characters, 2 give 3, 3
  // give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Without the cast, a byte from 0x80 up could be negative as `char` and its sign bits would
  // spill over its neighbours in `n`.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and
  // gives "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // Leftover bits are filled with zeros on the right: "M" gives "TQ" and "Ma" gives "TWE".
  if (rest == 1) {
    std::uint32_t n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

tl::expected<std::string, std::string> hex32(std::string_view key_hex) {
  // Checked before decoding so that an odd number of digits is reported as a length error. An even
  // but wrong number is caught after it: 62 digits decode to 31 bytes.
  if (key_hex.size() % 2 != 0) return tl::unexpected(std::string("bad key length"));
  auto bytes = kestrove_core::signed_::decode_hex(key_hex);
  if (!bytes) return tl::unexpected(std::string("bad key: not hexadecimal"));
  if (bytes->size() != 32) return tl::unexpected(std::string("bad key length"));
  return *bytes;
}

namespace {

// The expanded key is wiped however encryption ends.
struct GcmKey {
  gcm_aes256_ctx ctx;
  // A plain `memset` on an object about to die may be optimised away; `sodium_memzero` is not.
  ~GcmKey() { sodium_memzero(&ctx, sizeof ctx); }
};

}  // namespace

tl::expected<Json, std::string> encrypt_for(std::string_view key_hex, std::string_view plaintext) {
  auto key = hex32(key_hex);
  if (!key) return tl::unexpected(key.error());
  // GCM breaks down if a nonce repeats under one key, and a link's key serves many answers, so
  // every call draws a new one.
  auto nonce = random_bytes(12);
  if (!nonce) return tl::unexpected(nonce.error());
  // Keeps plaintext plus tag within the range of `int`: the largest accepted size is 2147483631
  // bytes.
  if (plaintext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 16)) {
    return tl::unexpected(std::string("encryption failed"));
  }
  auto* key_bytes = reinterpret_cast<const unsigned char*>(key->data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce->data());
  GcmKey gcm;
  // The order is fixed: key, nonce, encryption, digest, each building on the state the one before
  // left in `ctx`.
  gcm_aes256_set_key(&gcm.ctx, key_bytes);
  gcm_aes256_set_iv(&gcm.ctx, nonce->size(), iv);
  // Ciphertext is as long as the plaintext and the tag follows it: 5 bytes make 21, or 28
  // characters in `ct`; an empty plaintext leaves just the tag.
  std::string out(plaintext.size() + GCM_DIGEST_SIZE, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  gcm_aes256_encrypt(&gcm.ctx, plaintext.size(), dst,
                     reinterpret_cast<const unsigned char*>(plaintext.data()));
  gcm_aes256_digest(&gcm.ctx, GCM_DIGEST_SIZE, dst + plaintext.size());
  Json envelope = Json::object();
  envelope["v"] = 1;
  envelope["iv"] = base64url(*nonce);
  envelope["ct"] = base64url(out);
  return envelope;
}

tl::expected<std::string, std::string> random_bytes(std::size_t count) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected("no system random source: " + errno_text(errno));
  Fd held(fd);
  std::string bytes(count, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until `count` is reached. End of data
  // is an error, since retrying it would loop forever; a partial result is never returned.
  while (got < count) {
    ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return tl::unexpected("no system random source: " +
                            (n < 0 ? errno_text(errno) : std::string("end of data")));
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

bool same_secret(std::string_view secret, std::string_view guess) {
  // The length of the secret is no secret (every token has the same length); its bytes are.
  if (secret.size() != guess.size()) return false;
  // `memeql_sec` returns nonzero for equal bytes, the opposite of `memcmp`.
  return memeql_sec(secret.data(), guess.data(), secret.size()) != 0;
}

std::optional<std::string> read_token(std::string_view home) {
  auto text = kestrove_platform::read_own_file(online::config_dir(home), "dashboard-token",
                                               kestrove_core::paths::kSettingsMaxBytes);
  if (!text || !*text || !kestrove_core::text::is_utf8(**text)) return std::nullopt;
  std::string_view trimmed = kestrove_core::text::trim(**text);
  // The length is taken after trimming, so 32 characters and a line end pass. The result is copied
  // because `trimmed` points into `text`.
  if (trimmed.size() > 31) return std::string(trimmed);
  return std::nullopt;
}

tl::expected<std::string, std::string> prepare_token(std::string_view home) {
  // The folder is checked before anything in it is read or narrowed.
  if (auto made = make_config_dir(home); !made) return tl::unexpected(made.error());
  std::string path = kestrove_core::paths::join(online::config_dir(home), "dashboard-token");
  auto existing = [&]() -> std::optional<std::string> {
    // A kept token is held at 0600 first; one reached through a link is not kept at all.
    if (!make_private(path)) return std::nullopt;
    return read_token(home);
  };
  if (auto kept = existing()) return *kept;
  // 24 bytes become 48 hexadecimal characters, long enough for `read_token` to accept at the next
  // start.
  auto bytes = random_bytes(24);
  if (!bytes) return tl::unexpected(bytes.error());
  std::string token = kestrove_core::signed_::encode_hex(*bytes);
  // O_EXCL lets just one of several dashboards starting together create the file; the others get
  // EEXIST and go on to look for its token.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    Fd held(fd);
    std::size_t done = 0;
    while (done < token.size()) {
      ssize_t n = ::write(fd, token.data() + done, token.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return tl::unexpected("could not write " + path + ": " + errno_text(errno));
      done += static_cast<std::size_t>(n);
    }
    return token;
  }
  // `errno` still belongs to the failed open here; it must be examined before `existing` runs,
  // whose own system calls may overwrite it.
  if (errno != EEXIST) return tl::unexpected("could not create " + path + ": " + errno_text(errno));
  // Another dashboard may have just made it; otherwise the file is too short to be a token
  // and is replaced (a fresh 0600 file renamed over it, then held at 0600).
  if (auto kept = existing()) return *kept;
  if (auto written = kestrove_core::paths::replace_file(path, token); !written) {
    return tl::unexpected("could not write " + path + ": " + written.error().message());
  }
  if (auto private_mode = make_private(path); !private_mode)
    return tl::unexpected(private_mode.error());
  return token;
}

}  // namespace kestrove::dashboard
