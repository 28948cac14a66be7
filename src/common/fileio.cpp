#include "common/fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

std::optional<std::string> readSmallFile(const std::string& path, size_t limit, bool followLink) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting; the type
  // check below then refuses it before any read.
  Fd fd(::open(path.c_str(), O_RDONLY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // One byte more than allowed tells a file that is too big from one that fits exactly.
  std::string buf(limit + 1, '\0');
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return std::nullopt;
  buf.resize(got);
  return buf;
}

}  // namespace orvane
