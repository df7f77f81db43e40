/*
 * Brings release documents onto disk by local copy or by download, and hands a signed document out
 * only after its signature has verified. fetch_signed() calls fetch_to() twice, first for the
 * document and then for its signature, with one time budget for both. It then reads the two files
 * back from the scratch folder and verifies exactly the bytes it returns. Failures of either step
 * come back as an ErrorChain.
 */
#include "online/fetch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ml/fetch.hpp"
#include "kestrove_ml/hash.hpp"
#include "online/feed.hpp"

namespace kestrove::online {

namespace fs = std::filesystem;
namespace signed_ = kestrove_core::signed_;

namespace {

// Copies a local file of at most `max_bytes` (refused without blocking when it is not a
// regular file) to `destination`.
tl::expected<std::string, ErrorChain> copy_local(std::string_view address,
                                                 const std::string& source,
                                                 const std::string& destination,
                                                 std::uint64_t max_bytes) {
  // The source is read whole before the destination is opened, so a refused or unreadable source
  // leaves an existing destination as it was.
  auto bytes = kestrove_core::paths::read_regular_file(source, max_bytes);
  if (!bytes) {
    // The size refusal names the limit, which a system error text could not: a 7-byte file with a
    // limit of 6 ends in "larger than 6 bytes".
    auto cause = bytes.error() == std::errc::file_too_large
                     ? ErrorChain::text(fmt::format("larger than {} bytes", max_bytes))
                     : ErrorChain::system(bytes.error());
    return tl::unexpected(cause.context(fmt::format("cannot read {}", address)));
  }
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
  // 0600 counts only for a file created here; an existing one is emptied and keeps its mode.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(ErrorChain::system(errno));
  std::string_view rest = *bytes;
  // write() may take fewer bytes than it was offered, so the view shrinks by what was taken until
  // nothing is left. An empty source skips the loop and leaves an empty file.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 sets no errno, so EIO stands in. The value is saved first because close() may
      // overwrite errno.
      int saved = n < 0 ? errno : EIO;
      ::close(fd);
      return tl::unexpected(ErrorChain::system(saved));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) return tl::unexpected(ErrorChain::system(errno));
  return kestrove_ml::hash::sha256_bytes(*bytes);
}

}  // namespace

tl::expected<std::string, ErrorChain> fetch_to(std::string_view address,
                                               const std::string& destination,
                                               std::uint64_t max_bytes,
                                               std::chrono::milliseconds deadline) {
  std::error_code ec;
  fs::path parent = fs::path(destination).parent_path();
  // A bare file name has no parent; the step is then skipped and `ec` stays clear.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return tl::unexpected(ErrorChain::system(ec));
  constexpr std::string_view kFile = "file://";
  if (address.starts_with(kFile)) {
    return copy_local(address, std::string(address.substr(kFile.size())), destination, max_bytes);
  }
  kestrove_ml::fetch::Limits limits;
  limits.max_bytes = max_bytes;
  limits.deadline = deadline;
  limits.check_redirect = [](const kestrove_ml::fetch::Url& next) -> std::optional<std::string> {
    auto allowed = check_feed_url(next.https ? "https://" + next.host + "/" : "", false);
    if (allowed) return std::nullopt;
    return allowed.error().full();
  };
  auto fetched = kestrove_ml::fetch::download(address, destination, limits);
  if (!fetched) return tl::unexpected(ErrorChain::text(fetched.error().to_string()));
  return std::move(*fetched);
}

tl::expected<signed_::SignedDocument, ErrorChain> fetch_signed(std::string_view address,
                                                               const std::string& scratch,
                                                               std::chrono::milliseconds bound) {
  // The parsed key is dropped; this only finds out early whether the build carries a usable one.
  if (auto key = signed_::key_from_hex(signed_::RELEASE_KEY_HEX); !key) {
    return tl::unexpected(ErrorChain::text(std::string(signed_::message(key.error()))));
  }
  const std::string doc_path = kestrove_core::paths::join(scratch, "doc");
  const std::string sig_path = kestrove_core::paths::join(scratch, "doc.sig");
  // One bound for the pair: a document trickled in just under it leaves its signature only
  // what remains.
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the budget unaffected by changes to the system time.
  const Clock::time_point end = Clock::now() + bound;
  if (auto got = fetch_to(address, doc_path, signed_::kMaxDocumentBytes, bound); !got) {
    return tl::unexpected(got.error());
  }
  // Rounded down to whole milliseconds, so a remainder below one millisecond counts as none.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  const std::string sig_address = std::string(address) + ".sig";
  if (left.count() <= 0) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("download failed: {} did not arrive in time", sig_address)));
  }
  if (auto got = fetch_to(sig_address, sig_path, signed_::kMaxSignatureBytes, left); !got) {
    return tl::unexpected(got.error());
  }
  auto doc = kestrove_core::paths::read_regular_file(doc_path, signed_::kMaxDocumentBytes);
  if (!doc) return tl::unexpected(ErrorChain::system(doc.error()));
  auto sig = kestrove_core::paths::read_regular_file(sig_path, signed_::kMaxSignatureBytes);
  if (!sig) return tl::unexpected(ErrorChain::system(sig.error()));
  if (auto verified = signed_::verify_release_env(*doc, *sig); !verified) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("{}: {}", address, signed_::message(verified.error()))));
  }
  return signed_::SignedDocument{std::move(*doc), std::move(*sig)};
}

}  // namespace kestrove::online
