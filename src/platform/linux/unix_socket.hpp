#pragma once
// Connections to local Unix stream sockets with time limits on every read and write.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

namespace vessmark {

// Any thread. A connected, close-on-exec stream socket to `path`, with SO_RCVTIMEO and SO_SNDTIMEO
// set to `io_limit` (which also bounds the connect itself). The peer must run as this process's
// user: a socket in a shared folder such as /tmp could belong to anyone.
Result<FileDescriptor> connect_unix_socket(const std::filesystem::path& path, std::chrono::milliseconds io_limit);

// Any thread. Writes every byte, or fails once `io_limit` has passed in all with no room made or the
// peer is gone. Room already there is used however late the call comes to it.
Status write_all(int fd, std::string_view bytes, std::chrono::milliseconds io_limit);
// Any thread. Reads exactly `count` bytes, or fails once `io_limit` has passed in all with nothing
// more arrived, on end of stream, or on an error. Bytes already arrived are taken however late the
// call comes to them.
Result<std::string> read_exact(int fd, std::size_t count, std::chrono::milliseconds io_limit);

}  // namespace vessmark
