#include "static_server/http_server.hpp"

#include <array>
#include <atomic>
#include <ctime>
#include <limits>
#include <utility>  // before Asio, whose coroutine header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/os_error.hpp"

namespace vessmark {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t header_limit = 16 * 1024;
// Bodies shorter than this go out with their length, longer ones in chunks.
constexpr std::size_t chunked_from = 32'768;

std::string error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return os_error_text(error.value());
  return error.message();
}

// An HTTP date, made once per second per thread.
const std::string& http_date() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second || cached.empty()) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    std::size_t length = std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    cached.assign(text, length);
    cached_second = now;
  }
  return cached;
}

bool has_no_body(std::uint16_t status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

struct HttpServer::Impl {
  // One event loop per server thread, each running alone, so a connection's handlers never need a
  // strand and the loops never contend for one reactor. First: destroyed last, after everything
  // that refers to them.
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::size_t next_context = 0;  // used by the accepting loop only
  HttpServerOptions options;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<PendingRequest> queue;  // guarded by mutex
  int listener_failures = 0;         // guarded by mutex
  bool stopped = false;              // guarded by mutex
  // Workers that sleep on `wake` (changed under `mutex`), and a hint of the queue's length that
  // lets a worker look for work for a moment before it sleeps: waking a sleeping thread costs more
  // than a request on loopback.
  std::atomic<int> sleepers{0};
  std::atomic<std::size_t> queued{0};

  void enqueue(PendingRequest request) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      queue.push_back(std::move(request));
      queued.fetch_add(1, std::memory_order_release);
    }
    if (sleepers.load(std::memory_order_acquire) > 0) wake.notify_one();
  }

  void accept();
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, HttpServer::Impl* server) : stream_(std::move(socket)), server_(server) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // From a worker: the write happens on the connection's strand.
  void answer(HttpResponse response, bool close_after) {
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(version_);
    message->result(static_cast<unsigned>(response.status));
    for (const auto& header : response.headers) message->insert(header.name, header.value);
    message->set(http::field::server, "vessmark");
    message->set(http::field::date, http_date());
    if (!has_no_body(response.status)) {
      if (head_) {
        message->content_length(response.body.size());
      } else if (response.body.size() < chunked_from) {
        std::size_t length = response.body.size();
        message->body() = std::move(response.body);
        message->content_length(length);
      } else {
        message->body() = std::move(response.body);
        message->chunked(true);
      }
    }
    bool close = close_after || !keep_alive_;
    message->keep_alive(!close);
    net::post(stream_.get_executor(), [self = shared_from_this(), message, close] { self->write(message, close); });
  }

 private:
  void read_header() {
    parser_.emplace();
    parser_->header_limit(header_limit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // decided once the head is read
    stream_.expires_after(server_->options.request_time_limit);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(beast::error_code error) {
    if (error) {
      if (error.category() == http::make_error_code(http::error::bad_target).category() &&
          error != http::error::end_of_stream && error != http::error::partial_message) {
        reply_bad_request();
      } else {
        close();
      }
      return;
    }
    const auto& head = parser_->get();
    request_ = HttpRequest{};
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    for (const auto& field : head) request_.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    if (auto length = parser_->content_length()) request_.declared_length = *length;
    version_ = head.version();
    keep_alive_ = head.keep_alive();
    head_ = head.method() == http::verb::head;
    if (parser_->is_done()) return queue(false);
    limit_ = server_->options.body_limit ? server_->options.body_limit(request_) : 0;
    // A body declared longer than the limit is never read: the answer goes out and the
    // connection closes, because the unread bytes would be taken for the next request.
    if (request_.declared_length && *request_.declared_length > limit_) return queue(true);
    auto expect = head[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
      http::async_write(stream_, *interim, [self = shared_from_this(), interim](beast::error_code e, std::size_t) {
        if (e) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    parser_->body_limit(limit_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_body(error); });
  }

  void on_body(beast::error_code error) {
    if (error == http::error::body_limit) {
      request_.body_cut = true;
      return queue(true);
    }
    if (error) return close();  // a client that stopped sending, or the time limit
    request_.body = std::move(parser_->get().body());
    queue(false);
  }

  void queue(bool close_after) {
    stream_.expires_never();  // a long route (a hub install) must not time the connection out
    server_->enqueue(PendingRequest(shared_from_this(), std::move(request_), close_after));
  }

  void write(const std::shared_ptr<http::response<http::string_body>>& message, bool close_after) {
    stream_.expires_after(server_->options.request_time_limit);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message, close_after](beast::error_code error, std::size_t) {
                        if (error) return self->close();
                        if (close_after) return self->linger();
                        self->read_header();
                      });
  }

  void reply_bad_request() {
    auto message = std::make_shared<http::response<http::string_body>>(http::status::bad_request, 11);
    message->set(http::field::server, "vessmark");
    message->set(http::field::date, http_date());
    message->keep_alive(false);
    message->prepare_payload();
    write(message, true);
  }

  // Ends a connection whose client may still be sending (an unread body): the sending side is shut
  // first and what arrives is read and dropped for a moment, because closing with unread bytes
  // makes the system reset the connection, and a reset can destroy the answer before the client
  // has read it.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    drain_ = std::make_shared<std::array<char, 16384>>();
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->close();
      self->drain();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  std::size_t limit_ = 0;
  std::shared_ptr<std::array<char, 16384>> drain_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  HttpServer::Impl* server_;
};

void PendingRequest::respond(HttpResponse response) {
  if (answered_ || !connection_) return;
  answered_ = true;
  connection_->answer(std::move(response), close_after_);
}

void HttpServer::Impl::accept() {
  net::io_context& target = *contexts[next_context++ % contexts.size()];
  acceptor->async_accept(target, [this](beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted) return;
    if (error) {
      if (error == net::error::no_descriptors || error == net::error::connection_aborted) {
        // Out of descriptors for a moment: try again shortly instead of giving up on the port.
        auto timer = std::make_shared<net::steady_timer>(*contexts[0], std::chrono::milliseconds(50));
        timer->async_wait([this, timer](beast::error_code) { accept(); });
        return;
      }
      {
        std::lock_guard lock(mutex);
        ++listener_failures;
      }
      wake.notify_one();
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpConnection>(std::move(socket), this)->start();
    accept();
  });
}

Result<std::shared_ptr<HttpServer>> HttpServer::bind(std::uint16_t port, HttpServerOptions options) {
  std::shared_ptr<HttpServer> server(new HttpServer());
  server->impl_ = std::make_unique<Impl>();
  Impl& impl = *server->impl_;
  impl.options = std::move(options);
  int count = impl.options.io_threads < 1 ? 1 : impl.options.io_threads;
  for (int i = 0; i < count; ++i) impl.contexts.push_back(std::make_unique<net::io_context>(1));
  impl.acceptor = std::make_unique<tcp::acceptor>(*impl.contexts[0]);
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  beast::error_code error;
  impl.acceptor->open(endpoint.protocol(), error);
  if (!error) impl.acceptor->set_option(net::socket_base::reuse_address(true), error);
  if (!error) impl.acceptor->bind(endpoint, error);
  if (!error) impl.acceptor->listen(net::socket_base::max_listen_connections, error);
  if (error) return fail(error_text(error));
  server->port_ = impl.acceptor->local_endpoint().port();
  return server;
}

void HttpServer::run() {
  Impl& impl = *impl_;
  for (auto& context : impl.contexts) impl.work.push_back(net::make_work_guard(*context));
  impl.accept();
  for (auto& context : impl.contexts) impl.threads.emplace_back([&loop = *context] { loop.run(); });
}

HttpServer::~HttpServer() { stop(); }

std::optional<PendingRequest> HttpServer::next() {
  Impl& impl = *impl_;
  for (int spin = 0; spin < 4000 && impl.queued.load(std::memory_order_acquire) == 0; ++spin) {
    __builtin_ia32_pause();
  }
  std::unique_lock lock(impl.mutex);
  auto ready = [&impl] { return impl.stopped || !impl.queue.empty() || impl.listener_failures > 0; };
  if (!ready()) {
    impl.sleepers.fetch_add(1, std::memory_order_acq_rel);
    impl.wake.wait(lock, ready);
    impl.sleepers.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (impl.stopped) return std::nullopt;
  if (!impl.queue.empty()) {
    PendingRequest request = std::move(impl.queue.front());
    impl.queue.pop_front();
    impl.queued.fetch_sub(1, std::memory_order_release);
    return request;
  }
  --impl.listener_failures;
  return std::nullopt;
}

void HttpServer::stop() {
  if (!impl_) return;
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopped = true;
  }
  impl.wake.notify_all();
  net::post(*impl.contexts[0], [&impl] {
    beast::error_code ignored;
    impl.acceptor->close(ignored);
  });
  impl.work.clear();
  for (auto& context : impl.contexts) context->stop();
  for (auto& thread : impl.threads) thread.join();
  impl.threads.clear();
  std::lock_guard lock(impl.mutex);
  impl.queue.clear();
}

}  // namespace vessmark
