#pragma once
// Explains a technical item in plain words on the device. This platform has no on-device
// language model, so every explanation takes the fixed fallback the caller supplies, shown at
// once with the source "built-in"; nothing leaves the computer.

#include <QObject>
#include <optional>
#include <string>

#include "KestroveProtocol/Flags.hpp"

namespace KestroveBar {

class LocalHelper final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kInstructions =
      "Explain to a 10-year-old in one or two short, calm sentences. Plain words only.";

  // `settings` holds the "localHelperOff" switch; none: the helper is on.
  explicit LocalHelper(const KestroveProtocol::SettingsStore* settings = nullptr,
                       QObject* parent = nullptr);

  const std::optional<std::string>& answer() const { return answer_; }
  bool busy() const { return busy_; }
  const std::string& source() const { return source_; }

  // Whether an on-device model could answer: the helper is on and the system has a model.
  bool modelAvailable() const;
  void explain(const std::string& prompt, const std::string& fallback);

 signals:
  void changed();

 private:
  const KestroveProtocol::SettingsStore* settings_;
  std::optional<std::string> answer_;
  bool busy_ = false;
  std::string source_;
};

}  // namespace KestroveBar
