#include "online/fetch.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_ml/fetch.hpp"

namespace kestrove::online {

namespace fs = std::filesystem;
namespace signed_ = kestrove_core::signed_;

tl::expected<void, ErrorChain> fetch_to(std::string_view address, const std::string& destination) {
  std::error_code ec;
  fs::path parent = fs::path(destination).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return tl::unexpected(ErrorChain::system(ec));
  constexpr std::string_view kFile = "file://";
  if (address.starts_with(kFile)) {
    // copy_file refuses anything but a regular file before opening it, so a FIFO cannot stall.
    fs::copy_file(fs::path(std::string(address.substr(kFile.size()))), destination,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return tl::unexpected(ErrorChain::system(ec).context(fmt::format("cannot read {}", address)));
    }
    return {};
  }
  auto fetched = kestrove_ml::fetch::download(address, destination);
  if (!fetched) return tl::unexpected(ErrorChain::text(fetched.error().to_string()));
  return {};
}

tl::expected<std::string, ErrorChain> fetch_signed(std::string_view address,
                                                   const std::string& scratch) {
  if (auto key = signed_::key_from_hex(signed_::RELEASE_KEY_HEX); !key) {
    return tl::unexpected(ErrorChain::text(std::string(signed_::message(key.error()))));
  }
  const std::string doc_path = kestrove_core::paths::join(scratch, "doc");
  const std::string sig_path = kestrove_core::paths::join(scratch, "doc.sig");
  if (auto got = fetch_to(address, doc_path); !got) return tl::unexpected(got.error());
  if (auto got = fetch_to(std::string(address) + ".sig", sig_path); !got) {
    return tl::unexpected(got.error());
  }
  auto doc = kestrove_core::paths::read_regular_file(doc_path);
  if (!doc) return tl::unexpected(ErrorChain::system(doc.error()));
  auto sig = kestrove_core::paths::read_regular_file(sig_path);
  if (!sig) return tl::unexpected(ErrorChain::system(sig.error()));
  if (auto verified = signed_::verify_release_env(*doc, *sig); !verified) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("{}: {}", address, signed_::message(verified.error()))));
  }
  return std::move(*doc);
}

}  // namespace kestrove::online
