// A loopback HTTPS server for the tests of the application's web transfers.
#pragma once

#include <QString>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A TLS server on 127.0.0.1 with a self-signed certificate for that address; one request per
// connection, served from a table of paths.
class LoopbackHttps {
 public:
  struct Route {
    std::string body;
    // When false, a Range request gets the whole body with status 200, as from a server that
    // cannot resume.
    bool ranges = true;
    size_t declared = 0;  // Content-Length when above 0 (a short body)
    bool hold = false;    // keep the line open after the body until the client goes
  };
  struct Request {
    std::string path;
    // Stays -1 when the request has no Range header. Only the start is kept: "bytes=100-199" gives
    // 100.
    long rangeFrom = -1;
  };

  // The certificate file is written and the socket listens before the constructor returns, so a
  // client can load certFile and connect at once.
  explicit LoopbackHttps(const QString& certFile) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test program
    key_ = EVP_RSA_gen(2048);
    cert_ = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which the extensions below need.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from an hour ago to a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    // A client checking an IP address looks for it in the subject alternative name. CA:TRUE lets
    // the certificate serve as its own issuer.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
      // X509_add_ext stores a copy, so ext is still freed here.
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers the fields set above, so signing comes after them.
    X509_sign(cert_, key_, EVP_sha256());
    FILE* f = std::fopen(certFile.toLocal8Bit().constData(), "w");
    PEM_write_X509(f, cert_);
    std::fclose(f);

    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, so the system picks a free one; getsockname then reads it back for
    // Url().
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because Serve() uses ctx_ and fd_.
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHttps() {
    // The thread must have ended before the socket and the TLS context it uses are released.
    stop_ = true;
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  QString Url(const char* path) const { return QString("https://127.0.0.1:%1%2").arg(port_).arg(path); }
  void Set(const std::string& path, Route r) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[path] = std::move(r);
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop notice stop_ while no client connects.
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) Answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(c);
    }
  }
  void Answer(SSL* ssl) {
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && SSL_read(ssl, &ch, 1) == 1) head += ch;
    Request req;
    // "GET /a HTTP/1.1" has spaces at 3 and 6, which gives the path "/a".
    const size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
    if (sp != std::string::npos && sp2 != std::string::npos) req.path = head.substr(sp + 1, sp2 - sp - 1);
    if (size_t r = head.find("Range: bytes="); r != std::string::npos) req.rangeFrom = std::atol(head.c_str() + r + 13);
    Route route;
    bool found;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before the reply goes out, unknown paths included, so a client that has its
      // answer finds its request in Requests().
      requests_.push_back(req);
      found = routes_.count(req.path) != 0;
      // Copied, so that the lock is not held while sending and Set() may replace the route
      // meanwhile.
      if (found) route = routes_[req.path];
    }
    std::string out;
    if (!found) {
      out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (req.rangeFrom > 0 && route.ranges && size_t(req.rangeFrom) < route.body.size()) {
      // For a body of 10 bytes and a start of 4 this sends "bytes 4-9/10" and a length of 6. A
      // start of 0 or past the end falls through to the full reply.
      const std::string part = route.body.substr(size_t(req.rangeFrom));
      out = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(req.rangeFrom) + "-" +
            std::to_string(route.body.size() - 1) + "/" + std::to_string(route.body.size()) +
            "\r\nContent-Length: " + std::to_string(part.size()) + "\r\nConnection: close\r\n\r\n" + part;
    } else {
      const size_t length = route.declared ? route.declared : route.body.size();
      out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + route.body;
    }
    SSL_write(ssl, out.data(), int(out.size()));
    if (found && route.hold) {
      // Whatever the client still sends is read and dropped; a read of 0 or less means it has
      // gone.
      pollfd q{SSL_get_fd(ssl), POLLIN, 0};
      char b;
      while (!stop_)
        if (poll(&q, 1, 20) > 0 && SSL_read(ssl, &b, 1) <= 0) break;
    }
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards routes_ and requests_, shared by the test's thread and the server's.
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
};
