#pragma once
// A one-way switch that wakes the relay threads out of their blocking waits: once set, its
// descriptor stays readable, so every poll that includes it returns at once.

namespace kestrove_mcp {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // False when the descriptor could not be made (errno tells why).
  bool ok() const noexcept { return fd_ >= 0; }
  void stop() noexcept;
  bool stopped() const noexcept;
  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace kestrove_mcp
