#include "kestrove_platform/thread_name.hpp"

#include <pthread.h>

#include <algorithm>

namespace kestrove_platform {

void set_thread_name(std::string_view name) {
  std::size_t end = std::min<std::size_t>(name.size(), 15);
  // Do not leave half a UTF-8 character at the end: step back to a character start.
  if (end < name.size()) {
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  std::string cut(name.substr(0, end));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace kestrove_platform
