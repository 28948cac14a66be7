#pragma once
// Small file-system helpers shared by the services: plain-name checks, lexical path cleaning,
// bounded reads of files that other programs write, and a descriptor that closes itself.
// Any thread; each call costs a few system calls and is never on the media path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace orvane {

// A name that can stand for one entry of a directory: not empty, no "/", no NUL, not "." or "..".
bool isPlainFileName(std::string_view name);

// Lexical path cleaning: repeated "/" collapsed, "." elements dropped, ".." elements resolved
// against the element before them, no trailing "/" ("" becomes ".").
std::string cleanPath(std::string_view path);

// Reads a file written by somebody else: never follows a final symbolic link (unless
// `followLinks`), never blocks on a FIFO or device (only regular files are read), and refuses a
// file larger than `limit` bytes. Nothing when the file is missing, unreadable, not regular or
// too big.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit = 4096, bool followLinks = false);

// Opens a file that lives where other programs could plant something under its name, for
// writing in place: no final symbolic link is followed, a FIFO or device never blocks the open
// and is refused, as is anything but a regular file; made with mode 0644 (before the mask) when
// missing. `extraFlags`: O_APPEND, O_TRUNC. The descriptor (its status in `st` when given); or
// -1 with `err` the errno of the failure, or 0 when the file is no regular file.
int openRegularForWrite(const std::string& path, int extraFlags, int& err, struct stat* st = nullptr);

// Writes all of `bytes` to `fd`, going on after partial writes and interrupted calls. 0, or the
// errno of the write that failed (EIO for a write that took nothing); `written`, when given,
// tells how much went out before it.
int writeAll(int fd, std::string_view bytes, size_t* written = nullptr);

// Replaces `path` with `bytes` in one step: removes a stale path + ".tmp", creates it anew
// (O_EXCL, no symbolic link followed, mode 0644 before the mask), writes everything and renames
// it onto `path`, so a reader or a crash never meets a half-written file. The error text, or
// nothing on success; a failed rename is a failed write (the temporary file is then removed).
std::optional<std::string> replaceFileAtomic(const std::string& path, std::string_view bytes);

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // Closes now and reports the outcome (a delayed write error shows here).
  int close();

 private:
  int fd_;
};

}  // namespace orvane
