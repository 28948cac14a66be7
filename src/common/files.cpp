#include "common/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <vector>

#include "common/format.h"

namespace orvane {

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;  // "/.." is "/"
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) return ".";
  return out;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

std::optional<std::string> readSmallFile(const std::string& path, size_t limit, bool followLinks) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting; the type
  // check below then refuses it before any read.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // One byte more than allowed tells a file that is too big from one that fits exactly. The
  // buffer grows with what arrives, so a generous limit costs nothing for a small file.
  std::string buf;
  size_t got = 0;
  const size_t want = limit + 1;
  for (;;) {
    if (got == buf.size()) {
      if (buf.size() >= want) break;
      buf.resize(std::min(want, std::max<size_t>(buf.size() * 2, 4096)));
    }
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

namespace {

std::string sysError(const char* op, const std::string& path, int err) {
  return strprintf("%s %s: %s", op, path.c_str(), g_strerror(err));
}

}  // namespace

int openRegularForWrite(const std::string& path, int extraFlags, int& err, struct stat* st) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | extraFlags, 0644);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat own {};
  struct stat& s = st ? *st : own;
  const bool statted = ::fstat(fd, &s) == 0;
  if (!statted || !S_ISREG(s.st_mode)) {
    err = statted ? 0 : errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

int writeAll(int fd, std::string_view bytes, size_t* written) {
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return err;
}

std::optional<std::string> replaceFileAtomic(const std::string& statPath, std::string_view bytes) {
  const std::string tmp = statPath + ".tmp";
  // A stale temporary file (or anything planted under its name) goes first, so that O_EXCL
  // below creates a fresh file of our own and never writes through a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return sysError("unlink", tmp, errno);

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return sysError("open", tmp, errno);

  if (const int err = writeAll(fd.get(), bytes)) {
    ::unlink(tmp.c_str());
    return sysError("write", tmp, err);
  }
  if (fd.close() != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return sysError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), statPath.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return strprintf("rename %s %s: %s", tmp.c_str(), statPath.c_str(), g_strerror(err));
  }
  return std::nullopt;
}

}  // namespace orvane
