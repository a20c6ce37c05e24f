/*
 * Sends form posts to servers on the loopback interface and checks how each ends: a complete
 * reply, a transport error, a security error or, once cancelled, silence. The await helper starts
 * a request, runs the loop until the callback fires and hands back the result, or nothing if none
 * came in time. Handlers run on the server's threads while callbacks must arrive on the loop's, so
 * data seen by a handler is guarded by a mutex. A gate holds chosen handlers back until a test, or
 * the teardown, opens it.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "LoopbackServer.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/net/Http.hpp"

namespace http = rt::http;

namespace {

// Runs one request and waits on the loop for its reply.
std::optional<http::Result> await(rt::Loop& loop, const std::function<http::Request(http::Callback)>& send,
                                  double waitMs = 10000) {
  std::optional<http::Result> result;
  int calls = 0;
  auto loopThread = std::this_thread::get_id();
  // The callback writes to locals by reference. The request is declared after them and so is
  // destroyed first, and a destroyed request no longer calls back.
  http::Request request = send([&](const http::Result& r) {
    EXPECT_EQ(std::this_thread::get_id(), loopThread);
    ++calls;
    result = r;
  });
  // Still pending right after the call: even a request refused at once must answer through the
  // loop, not inside the call.
  EXPECT_TRUE(request.pending());
  loop.runUntil([&] { return result.has_value(); }, waitMs);
  EXPECT_FALSE(request.pending());
  // Nothing more arrives for a finished request.
  loop.runUntil([] { return false; }, 50);
  // Not exactly one, so that a reply that never came is left to the caller, who sees an empty
  // result.
  EXPECT_LE(calls, 1);
  return result;
}

// Each test gets a fresh loop and server. The handlers capture the fixture, so the server must be
// stopped before the fixture goes.
class HttpPost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.http();
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test reads these fields on its own.
      std::lock_guard lock(seenMutex);
      seenContentType = req.get_header_value("Content-Type");
      seenParams.clear();
      for (const auto& [k, v] : req.params) seenParams.emplace_back(k, v);
      res.set_content("got " + std::to_string(req.params.size()) + " fields", "text/plain");
    });
    s.Post("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Post("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("it broke", "text/plain");
    });
    s.Post("/hang", [this](const httplib::Request&, httplib::Response& res) {
      gate.waitOpen();
      res.set_content("late", "text/plain");
    });
    ASSERT_GT(server.start(), 0);
  }
  void TearDown() override {
    // The gate opens first: stopping waits for running handlers, and one still held in /hang would
    // block it for ever.
    gate.open();
    server.stop();
  }

  rt::Loop loop;
  LoopbackServer server;
  Gate gate;
  std::mutex seenMutex;
  std::string seenContentType;
  std::vector<std::pair<std::string, std::string>> seenParams;
};

TEST_F(HttpPost, RepliesOfEveryKindReachTheLoop) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // A status of 500 is still a complete exchange; the outcome tells whether a reply came, not
  // whether the server was content.
  const Case cases[] = {{"/echo", 200, "got 3 fields"}, {"/empty", 200, ""}, {"/fail", 500, "it broke"}};
  // The values hold what form encoding must escape: outer spaces, plus, ampersand, equals, percent
  // and a two-byte UTF-8 letter.
  const http::Fields fields{{"systemCall", "checkLogin"}, {"username", "  a+b&c=d@x.org "}, {"password", "p%ss w\xc3\xb6rd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = await(loop, [&](http::Callback cb) { return http::postForm(server.url(c.path), fields, {}, cb); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->outcome, http::Outcome::Complete);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  // The fields arrive exactly as given: no trimming, every special character intact.
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seenContentType, "application/x-www-form-urlencoded");
  auto sorted = fields;
  std::sort(sorted.begin(), sorted.end());
  // The server keeps its parameters ordered by key, not as sent, so both sides are sorted before
  // comparing.
  std::sort(seenParams.begin(), seenParams.end());
  EXPECT_EQ(seenParams, sorted);
}

TEST_F(HttpPost, ClosedPortIsATransportError) {
  LoopbackServer closed;
  ASSERT_GT(closed.start(), 0);
  // Starting and stopping yields a real port number on which nothing listens any more.
  closed.stop();
  auto r = await(loop, [&](http::Callback cb) { return http::postForm(closed.url("/echo"), {{"a", "b"}}, {}, cb); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outcome, http::Outcome::TransportError);
  EXPECT_FALSE(r->error.empty());
}

TEST_F(HttpPost, HangingServerEndsInATimeOut) {
  http::Options quick;
  // Far below the 10 s await allows, so the request's own limit ends it. The gate stays shut until
  // teardown, so no reply can come first.
  quick.timeoutMs = 300;
  auto r = await(loop, [&](http::Callback cb) { return http::postForm(server.url("/hang"), {{"a", "b"}}, quick, cb); });
  ASSERT_TRUE(r.has_value());
  // A time-out has no outcome of its own; only the error text sets it apart from other transport
  // errors.
  EXPECT_EQ(r->outcome, http::Outcome::TransportError);
  EXPECT_NE(r->error.find("timed out"), std::string::npos) << r->error;
}

TEST_F(HttpPost, SchemesOtherThanHttpAreRefused) {
  auto r = await(loop, [&](http::Callback cb) { return http::postForm("file:///etc/hostname", {}, {}, cb); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outcome, http::Outcome::SecurityError);
}

TEST_F(HttpPost, CancelledOrDroppedRequestsNeverCallBack) {
  int lateCalls = 0;
  http::Request cancelled = http::postForm(server.url("/hang"), {}, {}, [&](const http::Result&) { ++lateCalls; });
  {
    // Leaving the block destroys this request while its server handler may be waiting, which must
    // silence it just as cancel() does.
    http::Request dropped = http::postForm(server.url("/hang"), {}, {}, [&](const http::Result&) { ++lateCalls; });
  }
  cancelled.cancel();
  EXPECT_FALSE(cancelled.pending());
  // Opened only after both requests are given up, so the held handlers now do answer and a
  // callback left behind would be counted.
  gate.open();
  // A later request completes; by then the hanging ones had every chance to answer.
  auto r = await(loop, [&](http::Callback cb) { return http::postForm(server.url("/echo"), {}, {}, cb); });
  ASSERT_TRUE(r.has_value());
  loop.runUntil([] { return false; }, 200);
  EXPECT_EQ(lateCalls, 0);
}

TEST_F(HttpPost, ReplacingARequestDropsTheOldOne) {
  std::vector<std::string> replies;
  http::Request current = http::postForm(server.url("/hang"), {}, {}, [&](const http::Result& r) { replies.push_back(r.body); });
  // Assigning over a pending request gives the old one up. The two paths reply with different
  // bodies, "late" and "it broke", so the list shows which callback ran.
  current = http::postForm(server.url("/fail"), {}, {}, [&](const http::Result& r) { replies.push_back(r.body); });
  gate.open();
  loop.runUntil([&] { return !replies.empty(); }, 10000);
  loop.runUntil([] { return false; }, 200);
  EXPECT_EQ(replies, std::vector<std::string>{"it broke"});
}

// A certificate for 127.0.0.1 that no system trust store knows.
struct SelfSigned {
  // The PEM file written at the end lets a client name this certificate as its own authority.
  SelfSigned() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // A client that connects to an IP address matches it against an address entry here; the common
    // name is not enough.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    // The certificate took a copy, so the extension is freed here.
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the names, the key and the extension; a
    // later change would invalidate it.
    X509_sign(cert, key, EVP_sha256());
    // The process id keeps test processes running side by side from sharing a file.
    pemPath = std::filesystem::temp_directory_path() / ("rt_net_ca_" + std::to_string(getpid()) + ".pem");
    FILE* f = std::fopen(pemPath.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~SelfSigned() {
    std::filesystem::remove(pemPath);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::filesystem::path pemPath;
};

TEST(HttpTls, UnknownCertificateIsRefusedAndATrustedOneAccepted) {
  rt::Loop loop;
  SelfSigned pki;
  LoopbackServer server(std::make_unique<httplib::SSLServer>(pki.cert, pki.key));
  server.http().Post("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  ASSERT_GT(server.start(), 0);

  auto refused = await(loop, [&](http::Callback cb) { return http::postForm(server.tlsUrl("/echo"), {}, {}, cb); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->outcome, http::Outcome::SecurityError) << refused->error;
  // The handshake fails before any HTTP is exchanged, so there is no body.
  EXPECT_TRUE(refused->body.empty());

  http::Options trusting;
  // The same server and certificate are now accepted; the named authority is the only difference.
  trusting.caFile = pki.pemPath;
  auto accepted = await(loop, [&](http::Callback cb) { return http::postForm(server.tlsUrl("/echo"), {}, trusting, cb); });
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->outcome, http::Outcome::Complete) << accepted->error;
  EXPECT_EQ(accepted->body, "secure");
}

}  // namespace
