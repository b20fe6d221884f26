// Artifacts fetched one after another, checked as they stream by and written by a thread of their own.
#include "updater/artifact_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/durable_files.hpp"
#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/thread_name.hpp"
#include "core/sha256.hpp"

namespace vessmark {
namespace {

// Bytes received but not yet written are held in at most `max_blocks` blocks of `block_bytes`: a
// slow disk holds the transfer back instead of filling memory.
constexpr std::size_t block_bytes = 1u << 20;
constexpr std::size_t max_blocks = 16;
// The writer is woken once this many blocks wait, not for each: waking a thread costs more than
// writing a small file, and most client files are small.
constexpr std::size_t wake_at = 8;

// Bytes of one fetch on their way to the disk. The first block of a fetch names its file; the last
// says how the fetch ended.
struct Block {
  enum class End : char { more, complete, abandoned };
  std::uint64_t fetch = 0;
  std::filesystem::path start;
  std::string bytes;
  End end = End::more;
};

// The staging file, closed and (unless kept) removed whatever way the download ends.
class StagingFile {
 public:
  explicit StagingFile(std::filesystem::path path) : path_(std::move(path)) {
    // Always a new file: whatever sat at this path (a link to an installed file among them) is
    // left as it was.
    auto made = create_file_anew(path_, std::filesystem::perms(0644));
    if (made) {
      file_ = std::move(*made);
    } else {
      error_ = std::move(made.error().text);
    }
  }
  ~StagingFile() {
    file_.reset();
    if (!keep_) ::unlink(path_.c_str());
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  std::optional<std::string> open_error() const {
    if (file_) return std::nullopt;
    return path_.string() + ": " + error_;
  }
  Status write(std::string_view bytes) {
    if (auto written = write_whole(file_.get(), bytes); !written) return fail(path_.string() + ": " + written.error());
    return {};
  }
  Status close_and_keep() {
    start_write_back(file_.get());
    if (auto closed = close_file(std::move(file_)); !closed) return fail(path_.string() + ": " + closed.error());
    keep_ = true;
    return {};
  }

 private:
  std::filesystem::path path_;
  FileDescriptor file_;
  std::string error_;
  bool keep_ = false;
};

}  // namespace

// Takes blocks in order and writes them to their files, on its own thread (on the caller's when no
// thread can be started). After its first failure it writes nothing more and makes no new file.
class ArtifactDownloader::Writer {
 public:
  struct Failure {
    std::uint64_t fetch = 0;
    std::string text;
  };

  Writer() = default;
  ~Writer() {
    wait_idle();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
    file_.reset();  // a transfer that never ended: its file goes
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // An empty block for bytes of `fetch`, once one is free; nothing once writing has failed.
  // Throws std::bad_alloc.
  Block* take(std::uint64_t fetch) {
    std::unique_lock lock(mutex_);
    if (!started_) start();
    if (free_.empty() && blocks_.size() == max_blocks) queued_.notify_one();
    freed_.wait(lock, [&] { return failure_ || !free_.empty() || blocks_.size() < max_blocks; });
    if (failure_) return nullptr;
    Block* block = nullptr;
    if (!free_.empty()) {
      block = free_.back();
      free_.pop_back();
    } else {
      auto fresh = std::make_unique<Block>();
      fresh->bytes.reserve(block_bytes);
      block = blocks_.emplace_back(std::move(fresh)).get();
    }
    block->fetch = fetch;
    block->start.clear();
    block->bytes.clear();
    block->end = Block::End::more;
    return block;
  }

  void push(Block* block) {
    if (!threaded_) {
      write(*block);
      std::lock_guard lock(mutex_);
      free_.push_back(block);
      return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(block);
    if (queue_.size() >= wake_at) queued_.notify_one();
  }

  // Returns once every block pushed so far is written.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) queued_.notify_one();
    freed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

  std::optional<Failure> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // Called with the lock held, by the caller's thread.
  void start() {
    started_ = true;
    try {
      thread_ = std::thread([this] {
        name_this_thread("artifact-writer");
        run();
      });
      threaded_ = true;
    } catch (const std::system_error&) {
      // No thread to spare: the caller writes each block as it pushes it.
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Block* block = queue_.front();
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      write(*block);
      lock.lock();
      busy_ = false;
      free_.push_back(block);
      freed_.notify_one();
    }
  }

  // On the writing thread only (the caller's when there is none).
  void write(Block& block) {
    if (!block.start.empty()) {
      file_.reset();
      if (!stopped_) {
        file_.emplace(block.start);
        if (auto error = file_->open_error()) stop(block.fetch, std::move(*error));
      }
    }
    if (!file_) return;
    if (!block.bytes.empty()) {
      if (auto written = file_->write(block.bytes); !written) return stop(block.fetch, std::move(written.error()));
    }
    if (block.end == Block::End::complete) {
      if (auto closed = file_->close_and_keep(); !closed) return stop(block.fetch, std::move(closed.error()));
      file_.reset();
    } else if (block.end == Block::End::abandoned) {
      file_.reset();
    }
  }

  // The first failure: the file it hit goes, and nothing more is written.
  void stop(std::uint64_t fetch, std::string text) {
    file_.reset();
    stopped_ = true;
    std::lock_guard lock(mutex_);
    failure_ = Failure{fetch, std::move(text)};
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable queued_;  // a block was pushed, or the writer stops
  std::condition_variable freed_;   // a block is free or written, or writing failed
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<Block*> free_;
  std::deque<Block*> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::optional<Failure> failure_;
  bool started_ = false;
  bool threaded_ = false;  // the caller's thread alone reads and writes it
  std::thread thread_;
  // The writing thread's own.
  std::optional<StagingFile> file_;
  bool stopped_ = false;
};

ArtifactDownloader::ArtifactDownloader(HttpClient& client) : client_(client), writer_(std::make_unique<Writer>()) {}

ArtifactDownloader::~ArtifactDownloader() = default;

Status ArtifactDownloader::fetch(const std::string& url, const Artifact& artifact,
                                 const std::filesystem::path& destination) {
  const std::uint64_t fetch = fetches_++;
  Block* block = writer_->take(fetch);
  bool writing_failed = block == nullptr;
  if (block != nullptr) block->start = destination;

  Sha256Hasher hasher;
  std::uint64_t received = 0;
  // The cut-off sits at the declared size: a server that sends more is stopped there instead of
  // filling the disk. The piece that passes the size is counted but kept nowhere; only when
  // another piece follows is the transfer stopped, so a body that ends in that piece has its
  // length measured, and a longer one is told as more than what had arrived.
  const HttpChunkSink sink = [&](std::string_view chunk) -> Status {
    if (chunk.empty()) return {};
    if (received > artifact.size) return artifact_longer_than(received, artifact);
    received += chunk.size();
    if (received > artifact.size) return {};
    hasher.update(chunk);
    try {
      while (!chunk.empty()) {
        if (block == nullptr && (block = writer_->take(fetch)) == nullptr) {
          writing_failed = true;
          return fail(std::string("writing failed"));  // the writer's failure is reported instead
        }
        const std::size_t part = std::min(chunk.size(), block_bytes - block->bytes.size());
        block->bytes.append(chunk.substr(0, part));
        chunk.remove_prefix(part);
        if (block->bytes.size() == block_bytes) writer_->push(std::exchange(block, nullptr));
      }
    } catch (const std::bad_alloc&) {
      return fail(std::string("out of memory"));
    }
    return {};
  };
  Status outcome = [&]() -> Status {
    if (writing_failed) return {};
    auto response = client_.get_streaming(url, sink);
    if (!response) {
      // The sink's own refusal (too many bytes) is the whole story.
      if (response.error().kind == HttpErrorKind::sink) return fail(response.error().text);
      return fail(url + ": " + response.error().text);
    }
    if (!response->ok()) return fail(url + " answered " + status_text(response->status));
    if (auto sized = check_artifact_size(received, artifact); !sized) return sized;
    return check_artifact_digest(hasher.finish_hex(), artifact);
  }();

  if (!writing_failed && block == nullptr) writing_failed = (block = writer_->take(fetch)) == nullptr;
  if (!writing_failed) {
    block->end = outcome ? Block::End::complete : Block::End::abandoned;
    writer_->push(block);
    if (outcome) return {};
  }
  // This file failed, or writing did: once the failed files are gone, the first failure is told.
  writer_->wait_idle();
  auto failure = writer_->failure();
  if (failure && (writing_failed || failure->fetch < fetch)) return fail(std::move(failure->text));
  return outcome;
}

Status ArtifactDownloader::finish() {
  writer_->wait_idle();
  if (auto failure = writer_->failure()) return fail(std::move(failure->text));
  return {};
}

}  // namespace vessmark
