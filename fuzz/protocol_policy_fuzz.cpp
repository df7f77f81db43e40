// The app's reading of the user policy file: any text gives a model, and writing that model
// and reading it again gives the same model (the threshold as the app writes it, to two
// decimals), so a save never changes what the app did not touch.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestroveProtocol/UserPolicy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using KestroveProtocol::UserPolicyFile;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  UserPolicyFile first = UserPolicyFile::parse(text);
  UserPolicyFile again = UserPolicyFile::parse(first.yaml());
  if (!again.saveable) std::abort();
  UserPolicyFile expected = first;
  if (expected.askThreshold && std::isfinite(*expected.askThreshold)) {
    std::string written = KestroveProtocol::thresholdText(*expected.askThreshold);
    double rounded = 0;
    std::from_chars(written.data(), written.data() + written.size(), rounded);
    expected.askThreshold = rounded;
  }
  if (!(again == expected)) std::abort();
  if (again.yaml() != first.yaml() && expected == first) std::abort();
  return 0;
}
