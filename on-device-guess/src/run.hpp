#pragma once
// The whole run of kestrove-guess as one function: the request text in, the exit code and the
// bytes for standard output out.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend.hpp"

namespace kestrove_guess {

inline constexpr std::chrono::milliseconds kModelLimit{15000};

struct Outcome {
  int exit_code = 1;   // 0 an answer, 1 a bad request or no usable answer, 2 no model
  std::string output;  // the compact answer object for 0, else empty
  // The model task was still running when the wait ended. Its thread is detached and keeps
  // what it uses alive; the process must then end with _exit, never by returning from main.
  bool abandoned = false;
};

// Checks the request, asks `backend` on a thread of its own and waits at most `limit` from the
// moment that thread started.
Outcome run(std::string_view input, std::shared_ptr<ModelBackend> backend,
            std::chrono::milliseconds limit);

}  // namespace kestrove_guess
