/*
 * Runs each request on a pooled libcurl easy handle: perform checks the URL, sets every option
 * afresh, and lets on_header and on_body fill a Transfer local to that call. on_header follows
 * each header block, so the final answer's status is known before any body arrives, and it ends
 * the transfer early for a non-2xx status or an oversized declared length. on_body enforces the
 * byte cap and fills the body string or the sink. perform then turns libcurl's code and the
 * Transfer's flags into an HttpError or an HttpResponse, and the mutex-guarded Pool takes the
 * handle back.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "core/ascii.hpp"
#include "core/ca_bundle.hpp"
#include "core/close_on_exec_scope.hpp"
#include "core/url.hpp"

namespace vessmark {
namespace {

constexpr long max_redirects = 10;
// Handles released while this many are already idle are closed, not kept.
constexpr size_t max_idle_handles = 8;
constexpr long streaming_buffer_bytes = 256 * 1024;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool global_init_ok() {
  // A function-local static is initialised once even with racing threads, so the global init runs
  // once; a failure is remembered and never retried.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Only `line` is lowered, so `prefix` must already be lowercase, as both callers' prefixes are.
bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (to_ascii_lower(line[i]) != prefix[i]) return false;
  }
  return true;
}

// What one transfer's callbacks see and learn.
struct Transfer {
  const GetOptions* options = nullptr;
  const HttpChunkSink* sink = nullptr;
  std::string body;
  uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> sink_error;
  // The header block being read: each redirect and interim answer has its own.
  long block_status = 0;
  bool block_has_location = false;
  std::optional<uint64_t> block_length;
  std::optional<std::string> block_length_text;
  bool answered = false;  // the final answer's headers are complete
  uint16_t final_status = 0;
  bool stopped_at_status = false;  // the final answer is no success: its body was not read
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    size_t space = line.find(' ');
    // "HTTP/1.1 200 OK" has its first space at 8, so the three characters from 9 give 200; a
    // status line without a space gives 0, which is then treated as a final non-2xx answer.
    transfer.block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    transfer.block_has_location = false;
    // Each new status line starts a fresh block, so a Location or Content-Length from an earlier
    // redirect or interim answer never carries into the next.
    transfer.block_length.reset();
    transfer.block_length_text.reset();
  } else if (starts_with_nocase(line, "location:")) {
    transfer.block_has_location = true;
  } else if (starts_with_nocase(line, "content-length:")) {
    // "content-length:" is 15 characters long; strtoull skips the leading blanks itself, while the
    // text copy is trimmed by hand of blanks and the line ending.
    transfer.block_length = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    transfer.block_length_text = std::string(value);
  } else if (line == "\r\n" || line == "\n") {
    bool interim = transfer.block_status >= 100 && transfer.block_status <= 199;
    // A 3xx without Location (a 304, say) is not followed, so it counts as the final answer.
    bool redirect = transfer.block_status >= 300 && transfer.block_status <= 399 && transfer.block_has_location;
    if (!interim && !redirect) {
      transfer.answered = true;
      transfer.final_status = static_cast<uint16_t>(transfer.block_status);
      if (transfer.options->on_head) {
        transfer.options->on_head(HttpAnswerHead{transfer.final_status, transfer.block_length_text});
      }
      // Every caller judges an answer outside 2xx by its status alone, so its body is not waited
      // for: a slow, huge or cut-off error page neither holds the request nor fills memory.
      if (transfer.final_status < 200 || transfer.final_status > 299) {
        transfer.stopped_at_status = true;
        // Returning fewer bytes than given makes libcurl abort with a write error;
        // stopped_at_status lets perform treat that abort as a normal end.
        return 0;
      }
      // A declared length over the cap is refused before any of the body is read.
      if (transfer.options->max_bytes && transfer.block_length &&
          *transfer.block_length > *transfer.options->max_bytes) {
        transfer.too_large = true;
        return 0;
      }
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  transfer.received += length;
  // Bytes are counted before they reach the body or sink: with a cap of 100 and chunks of 60 and
  // 50, the second brings the count to 110 and is refused whole.
  if (transfer.options->max_bytes && transfer.received > *transfer.options->max_bytes) {
    transfer.too_large = true;
    return 0;
  }
  if (transfer.sink == nullptr) {
    transfer.body.append(data, length);
  } else {
    Status accepted = (*transfer.sink)(std::string_view(data, length));
    if (!accepted) {
      transfer.sink_error = accepted.error();
      // Returning 0 aborts the transfer; perform reports sink_error instead of libcurl's generic
      // write error.
      return 0;
    }
  }
  return length;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::too_many_redirects;
    default:
      return HttpErrorKind::other;
  }
}

// The connection's socket, close-on-exec from its birth by libcurl's own means: this holds in every
// program, with or without the launcher's stand-in for socket (core/close_on_exec_scope.hpp).
curl_socket_t open_connection_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Only SOCK_CLOEXEC is added to what libcurl asked for.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// Idle easy handles: a handle keeps its connection cache across curl_easy_reset, so handing the
// same few handles out again is what makes one client's requests reuse connections.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  Slist connect_to;
  Slist json_headers;

  CURL* acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* handle) {
    // Reset clears every option from the last request but keeps its connections, so perform must
    // set each option again.
    curl_easy_reset(handle);
    std::lock_guard lock(mutex);
    if (idle.size() < max_idle_handles) {
      idle.push_back(handle);
    } else {
      curl_easy_cleanup(handle);
    }
  }

  ~Pool() {
    // Only idle handles are closed here; a leased one is returned through release while the client
    // still exists.
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  for (const std::string& host : options_.loopback_hosts) {
    std::string rule = host + "::127.0.0.1:";
    // curl_slist_append returns the list's new head, so ownership is released to it and taken back
    // from its result.
    pool_->connect_to.reset(curl_slist_append(pool_->connect_to.release(), rule.c_str()));
  }
  pool_->json_headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
}

HttpClient::~HttpClient() = default;

HttpResult<HttpResponse> HttpClient::get(const std::string& url, const GetOptions& options) {
  return perform(url, nullptr, nullptr, options);
}

HttpResult<HttpResponse> HttpClient::get_streaming(const std::string& url, const HttpChunkSink& sink,
                                                   const GetOptions& options) {
  return perform(url, nullptr, &sink, options);
}

HttpResult<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view body,
                                               const GetOptions& options) {
  // POSTFIELDS points into this buffer rather than copying it, so the copy must live until perform
  // returns.
  std::string copy(body);
  return perform(url, &copy, nullptr, options);
}

HttpResult<HttpResponse> HttpClient::perform(const std::string& url_text, const std::string* post_body,
                                             const HttpChunkSink* sink, const GetOptions& options) {
  auto refuse = [](std::string text) {
    return std::unexpected(HttpError{HttpErrorKind::invalid_url, std::move(text), false, 0});
  };
  Result<Url> url = Url::parse(url_text);
  if (!url) return refuse("invalid URL " + url_text + ": " + url.error());
  if (url->scheme() != "http" && url->scheme() != "https") {
    return refuse("unsupported URL scheme " + url->scheme() + ": " + url_text);
  }
  if (url->host().empty()) return refuse("the URL has no host: " + url_text);
  // What libcurl and OpenSSL make from here on besides the connections (libcurl's own socket pairs
  // and IPv6 probe, OpenSSL's files) is close-on-exec from its birth in the launcher's program.
  CloseOnExecScope close_on_exec;
  // Runs inside the close-on-exec scope, since global init may itself open files.
  if (!global_init_ok()) return std::unexpected(HttpError{HttpErrorKind::other, "libcurl could not be initialised"});

  CURL* handle = pool_->acquire();
  if (handle == nullptr) return std::unexpected(HttpError{HttpErrorKind::other, "libcurl could not make a request handle"});
  // The lease gives the handle back to the pool, reset, on every return path, errors included.
  std::unique_ptr<CURL, std::function<void(CURL*)>> lease(handle, [this](CURL* h) { pool_->release(h); });

  Transfer transfer;
  transfer.options = &options;
  transfer.sink = sink;
  // libcurl writes its detailed message here; the buffer lives on this stack frame and the option
  // is cleared by reset when the handle is released.
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string target = url->text();
  std::string_view ca = built_in_ca_bundle();
  // With CURL_BLOB_NOCOPY libcurl reads the bundle's bytes in place, so they must stay valid for
  // the whole transfer.
  curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};

  curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
  // Keeps libcurl from using signals for its timeouts, which it needs when requests run on several
  // threads at once.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_connection_socket);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
  if (!options_.system_trust_store) {
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &ca_blob);
    // Without these libcurl would also load the system's bundle and certificate folder.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // A streamed body is usually a large file: bigger reads mean fewer system calls and sink calls.
  // Handles are reused, so every request sets its own size.
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, sink != nullptr ? streaming_buffer_bytes : CURL_MAX_WRITE_SIZE);
  // Zero leaves the whole request, or the connection phase, to libcurl without a set limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (options_.stall_timeout.count() > 0) {
    // Fewer than one byte a second for the whole period counts as a stall.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
  }
  if (!options_.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (pool_->connect_to) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, pool_->connect_to.get());
  Slist extra_headers;
  for (const std::string& header : options.headers) {
    extra_headers.reset(curl_slist_append(extra_headers.release(), header.c_str()));
  }
  if (post_body != nullptr) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    // CURLOPT_HTTPHEADER takes a single list, so with the caller's headers present the JSON
    // content type must join their list; without them the shared list made in the constructor
    // serves.
    if (!options.headers.empty()) {
      extra_headers.reset(curl_slist_append(extra_headers.release(), "Content-Type: application/json"));
    }
  }
  if (extra_headers) {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, extra_headers.get());
  } else if (post_body != nullptr) {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, pool_->json_headers.get());
  }

  CURLcode code = curl_easy_perform(handle);
  // An abort caused by a non-2xx status is not an error: the status is reported as a response with
  // an empty body.
  if (code != CURLE_OK && !transfer.stopped_at_status) {
    HttpError error{kind_of(code), error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code),
                    transfer.answered, transfer.final_status};
    // Both causes abort through a write error, so the generic kind and text are replaced with the
    // real cause.
    if (transfer.too_large) {
      error.kind = HttpErrorKind::too_large;
      error.text = "the answer is larger than " + std::to_string(*options.max_bytes) + " bytes";
    } else if (transfer.sink_error) {
      error.kind = HttpErrorKind::sink;
      error.text = *transfer.sink_error;
    }
    return std::unexpected(std::move(error));
  }

  HttpResponse response;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // The status parsed from the final header block comes first; libcurl's own code is used only
  // when that status is 0.
  response.status = transfer.final_status != 0 ? transfer.final_status : static_cast<uint16_t>(status);
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.effective_url = effective;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    response.content_length = static_cast<uint64_t>(length);
  }
  char* type = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    response.content_type = type;
  }
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace vessmark
