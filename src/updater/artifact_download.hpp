#pragma once
// Fetching a revision's artifacts into their staging files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "updater/client_manifest.hpp"

namespace vessmark {

// Downloads artifacts one after another, each streamed into its staging file and checked against
// its artifact as it arrives. The check keeps pace with the transfer on the calling thread, so a
// file that fails it ends the install before anything after it is requested. Writing the bytes to
// disk is left to a thread of its own, so the next transfer never waits for the disk; a failed write
// (or a staging file that cannot be made) therefore shows at a later call, still reported as the
// first failure in the order of the fetches. One thread at a time.
class ArtifactDownloader {
 public:
  explicit ArtifactDownloader(HttpClient& client);
  // Waits for the writes under way; a file whose transfer did not end well is removed.
  ~ArtifactDownloader();
  ArtifactDownloader(const ArtifactDownloader&) = delete;
  ArtifactDownloader& operator=(const ArtifactDownloader&) = delete;

  // Streams the artifact at `url` into `destination`, always a new file: whatever sat at that path
  // (a link to an installed file among them) is replaced and left as it was. The transfer stops as
  // soon as it passes the artifact's size. On failure (an earlier file's, else this one's) every
  // file that failed is removed before this returns, so bytes that failed their check never stay.
  Status fetch(const std::string& url, const Artifact& artifact, const std::filesystem::path& destination);

  // Waits until every file fetched so far is written and closed, then gives the first failure in
  // the order of the fetches, or success. Fetching may go on afterwards.
  Status finish();

 private:
  class Writer;
  HttpClient& client_;
  std::uint64_t fetches_ = 0;
  std::unique_ptr<Writer> writer_;
};

}  // namespace vessmark
