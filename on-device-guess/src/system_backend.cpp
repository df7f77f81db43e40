#include "backend.hpp"

namespace kestrove_guess {

namespace {

// This system has no on-device language model: every valid question ends as "unavailable".
class UnavailableModel final : public ModelBackend {
 public:
  bool available() override { return false; }
  std::optional<std::string> respond(std::string_view, std::string_view) override {
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<ModelBackend> system_backend() { return std::make_shared<UnavailableModel>(); }

}  // namespace kestrove_guess
