// Test support: a cpp-httplib server on 127.0.0.1 at a port of the system's choosing,
// serving on a thread of its own from `start` until `stop`. The owner registers its
// handlers on `server()` first, and stops it before the state the handlers use goes.
// Built with cpp-httplib's OpenSSL support, it also serves https under a key and a
// self-signed certificate for 127.0.0.1 made on the spot (`TlsIdentity`), which the
// client is given as the one certificate it trusts.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#endif

namespace orvane::test_support {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// An EC P-256 key and a self-signed certificate naming 127.0.0.1 and localhost (or the
// subject alternative names given, in OpenSSL's "DNS:a.example,IP:..." form), written as
// PEM files into `dir`.
struct TlsIdentity {
  std::filesystem::path key_path;
  std::filesystem::path cert_path;

  static TlsIdentity make(const std::filesystem::path& dir,
                          const std::string& alt_names = "IP:127.0.0.1,DNS:localhost") {
    TlsIdentity id{dir / "loopback.key", dir / "loopback.crt"};
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) throw std::runtime_error("could not make a test TLS key");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, alt_names.c_str()},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    write_pem(id.key_path,
              [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
    write_pem(id.cert_path, [&](FILE* f) { return PEM_write_X509(f, cert); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
  }

 private:
  template <class Write>
  static void write_pem(const std::filesystem::path& path, Write write) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || write(f) != 1) throw std::runtime_error("could not write " + path.string());
    std::fclose(f);
  }
};
#endif

class LoopbackServer {
 public:
  LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  explicit LoopbackServer(const TlsIdentity& tls)
      : server_(std::make_unique<httplib::SSLServer>(tls.cert_path.c_str(), tls.key_path.c_str())), scheme_("https") {
    if (!server_->is_valid()) throw std::runtime_error("the test TLS server could not load its certificate");
  }
#endif
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  std::thread thread_;
  int port_ = 0;
};

}  // namespace orvane::test_support
