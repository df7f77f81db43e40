// The whole run of kestrove-guess on any request, with a stand-in model that repeats the
// request's own texts back as its answer, the way a model could parrot a hostile file name.
// A run ends 0 with one answer naming a listed candidate at 0 to 0.95, or 1 with no output;
// with no model it ends 2 exactly for the requests that decode with candidates.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kestrove_core/json/read.hpp"
#include "question.hpp"
#include "run.hpp"

namespace {

class ParrotModel final : public kestrove_guess::ModelBackend {
 public:
  explicit ParrotModel(bool available) : available_(available) {}
  bool available() override { return available_; }
  std::optional<std::string> respond(std::string_view, std::string_view prompt) override {
    auto at = prompt.find("Change: ");
    return std::string(prompt.substr(at == std::string_view::npos ? 0 : at + 8));
  }

 private:
  bool available_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto question = kestrove_guess::decode_question(input);
  bool answerable = question && !question->candidates.empty();

  auto none = kestrove_guess::run(input, std::make_shared<ParrotModel>(false), 10s);
  if (none.exit_code != (answerable ? 2 : 1) || !none.output.empty()) __builtin_trap();

  auto out = kestrove_guess::run(input, std::make_shared<ParrotModel>(true), 10s);
  if (out.abandoned) __builtin_trap();
  if (out.exit_code == 1) {
    if (!out.output.empty()) __builtin_trap();
    return 0;
  }
  if (out.exit_code != 0 || !answerable) __builtin_trap();
  auto answer = kestrove_core::json::parse_strict(out.output);
  if (!answer || !answer->is_object() || answer->size() != 2) __builtin_trap();
  auto app = answer->find("app");
  auto p = answer->find("probability");
  if (app == answer->end() || !app->is_string() || p == answer->end() || !p->is_number()) {
    __builtin_trap();
  }
  bool listed = false;
  for (const auto& c : question->candidates) listed = listed || c == app->get<std::string>();
  double probability = p->get<double>();
  if (!listed || !(probability >= 0 && probability <= 0.95)) __builtin_trap();
  if (out.output.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
