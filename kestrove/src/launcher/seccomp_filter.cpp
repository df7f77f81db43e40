/*
 * Builds a libseccomp filter that allows calls by default but answers EPERM to two ioctl requests,
 * and exports it as BPF into a memory file whose descriptor goes to the caller.
 */
#include "launcher/seccomp_filter.hpp"

#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kestrove::sandbox {

namespace {

// libseccomp returns errors as negative errno values while system calls leave positive ones in
// `errno`; both are accepted here.
tl::unexpected<std::string> cannot(int error) {
  return tl::unexpected(std::string("cannot build the terminal input filter: ") +
                        std::strerror(error < 0 ? -error : error));
}

}  // namespace

tl::expected<int, std::string> terminal_input_filter() {
  std::unique_ptr<void, void (*)(scmp_filter_ctx)> ctx(seccomp_init(SCMP_ACT_ALLOW),
                                                       seccomp_release);
  if (!ctx) return cannot(ENOMEM);
  // The request number is an unsigned int: only its low 32 bits say which request it is.
  for (unsigned long request : {static_cast<unsigned long>(TIOCSTI),
                                static_cast<unsigned long>(TIOCLINUX)}) {
    const int rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                                    SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFul, request));
    if (rc < 0) return cannot(rc);
  }
  const int fd = ::memfd_create("kestrove-terminal-filter", 0);
  if (fd < 0) return cannot(errno);
  int rc = seccomp_export_bpf(ctx.get(), fd);
  // The export leaves the offset at the end, where a reader would find nothing. A failure is
  // stored negated in `rc`, before `close` can change `errno`.
  if (rc == 0 && ::lseek(fd, 0, SEEK_SET) < 0) rc = -errno;
  if (rc < 0) {
    ::close(fd);
    return cannot(rc);
  }
  return fd;
}

}  // namespace kestrove::sandbox
