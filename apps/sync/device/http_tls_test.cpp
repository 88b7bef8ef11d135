// TLS is verified: a server with a certificate nobody vouches for is refused
// before anything is sent.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <thread>

#include "apps/sync/device/cloud_client.h"

namespace dv::sync {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct SelfSigned {
  std::string cert_pem;
  std::string key_pem;
};

// Takes ownership of the BIO and frees it. BIO_get_mem_data only points into the BIO's own buffer,
// so the text is copied out first.
std::string Pem(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

SelfSigned MakeSelfSigned() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago and for an hour ahead, so the dates give the client no reason to
  // refuse it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name and the signature below uses the certificate's own key,
  // which is what makes it self-signed.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* c = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, cert);
  BIO* k = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {Pem(c), Pem(k)};
}

TEST(HttpTls, SelfSignedServerIsRefused) {
  SelfSigned pair = MakeSelfSigned();
  asio::io_context ioc;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(pair.cert_pem));
  tls.use_private_key(asio::buffer(pair.key_pem), asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which is read back for the client's address.
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = acceptor.local_endpoint().port();
  std::atomic<bool> got_request{false};
  // Serves a single connection. If the client breaks off the handshake, the thread returns before
  // the read and got_request stays false.
  std::thread server([&] {
    boost::system::error_code ec;
    tcp::socket socket(ioc);
    acceptor.accept(socket, ec);
    if (ec) return;
    asio::ssl::stream<tcp::socket&> stream(socket, tls);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    char buf[16];
    if (stream.read_some(asio::buffer(buf), ec) > 0) got_request = true;
  });

  CloudClient client("https://127.0.0.1:" + std::to_string(port));
  client.SetTerminal("org1", "segredo-1");
  auto r = client.Push(Background(), SyncPushRequest());
  // The join comes before the checks, so the server has finished with got_request when it is read.
  server.join();
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix. The TLS library's own detail after it may vary.
  EXPECT_EQ(std::string(r.status().message())
                .rfind("erro de conexão com a nuvem em /api/sync/push: falha de TLS: ", 0),
            0u)
      << r.status().message();
  EXPECT_FALSE(got_request) << "the credential went to an unverified server";
}

}  // namespace
}  // namespace dv::sync
