#pragma once
// Small-file reading and descriptor ownership shared by the services. Any thread; one open and a
// few reads per call. Not on the media path.
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

namespace orvane {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the outcome (a delayed write error shows here).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads a file written by somebody else: never blocks on a FIFO or device (only regular files
// are read), and refuses a file larger than `limit` bytes. A final symbolic link is never
// followed unless `followLink` (for configuration files an administrator may link). Nothing when
// the file is missing, unreadable, not regular or too big.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit = 4096, bool followLink = false);

}  // namespace orvane
