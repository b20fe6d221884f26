/*
 * Closes any held handle before holding the new one; -1 means none.
 */
#include "core/file_descriptor.hpp"

#include <unistd.h>

namespace vessmark {

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace vessmark
