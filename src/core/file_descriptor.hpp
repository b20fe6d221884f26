#pragma once
// The one owner of an open handle of the system (a file, a folder, a socket, a pipe): it closes the
// handle once, when it is dropped or given another. Every layer holds what it opened in one of these.
#include <utility>

namespace vessmark {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the handle to the caller, which closes it; this holds none then.
  int release() { return std::exchange(fd_, -1); }
  // Closes the handle held, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace vessmark
