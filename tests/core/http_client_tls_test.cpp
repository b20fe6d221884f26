// The client verifies server certificates: a loopback TLS server with a self-signed certificate,
// made when the test runs, is refused during the handshake.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/http_client.hpp"

namespace vessmark {
namespace {

struct SelfSignedTlsServer {
  SSL_CTX* context = nullptr;
  int listener = -1;
  uint16_t port = 0;
  std::thread thread;

  SelfSignedTlsServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context, cert);
    SSL_CTX_use_PrivateKey(context, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 4);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    // One connection: the handshake, which the client is expected to abandon.
    thread = std::thread([this] {
      int connection = accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, connection);
      SSL_accept(ssl);
      SSL_free(ssl);
      close(connection);
    });
  }

  ~SelfSignedTlsServer() {
    shutdown(listener, SHUT_RDWR);  // wakes accept() when no client came
    thread.join();
    close(listener);
    SSL_CTX_free(context);
  }
};

TEST(HttpClientTls, RefusesACertificateOutsideTheBuiltInRoots) {
  SelfSignedTlsServer server;
  HttpClientOptions options;
  options.request_timeout = std::chrono::seconds(30);  // only stops a hang: the refusal comes at the handshake
  HttpClient client(options);
  HttpResult<HttpResponse> got = client.get("https://127.0.0.1:" + std::to_string(server.port) + "/");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpErrorKind::connect);
  EXPECT_NE(got.error().text.find("certificate"), std::string::npos) << got.error().text;
  EXPECT_FALSE(got.error().answered);
}

}  // namespace
}  // namespace vessmark
