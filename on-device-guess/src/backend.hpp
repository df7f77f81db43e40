#pragma once
// The language model behind one small interface, so the main flow is the same with the
// system's model and with the tests' stand-in.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove_guess {

class ModelBackend {
 public:
  virtual ~ModelBackend() = default;
  // Whether the system can run the model at all (system version and model availability).
  virtual bool available() = 0;
  // One session with `instructions`, asked once with `prompt` under the model's default
  // generation options: the answer text, or nothing when the call fails. May block for long;
  // the caller gives up after its own limit.
  virtual std::optional<std::string> respond(std::string_view instructions,
                                             std::string_view prompt) = 0;
};

// The operating system's on-device model.
std::shared_ptr<ModelBackend> system_backend();

}  // namespace kestrove_guess
