// The lock file of the audit folder carries the writers' record of lines in flight; anyone with
// the user's rights can edit it. Reading it must never crash, and a record that reads must write
// back to the same record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kestrove_audit/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int fd = ::memfd_create("audit.lock", 0);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  auto record = kestrove_audit::writer::read_lock_record(fd);
  if (::ftruncate(fd, 0) != 0 || !kestrove_audit::writer::write_lock_record(fd, record)) return 0;
  if (!(kestrove_audit::writer::read_lock_record(fd) == record)) std::abort();
  return 0;
}
