// Attacks on the server as a deployment runs it (its own process, the default limits), each bounded
// in size and time: after every one a normal sign-in is still served at once and memory stays put.
#include <httplib.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "RawHttp.hpp"
#include "ServerFixture.hpp"
#include "ServerProcess.hpp"

namespace {

using namespace std::chrono_literals;

class LiveProcess {
 public:
  explicit LiveProcess(const std::string& db) : _process({"--listen", "127.0.0.1:0", "--db", db}, _dir.path / "err") {
    std::string url = _process.firstLine();
    port = std::stoi(url.substr(url.rfind(':') + 1));
    EXPECT_EQ(post("adduser.php", "systemCall=createUser&username=owner%40x.org&password=right"), "User added.");
  }

  std::string post(const std::string& script, const std::string& body) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(20, 0);
    auto r = cli.Post(("/" + script).c_str(), body, "application/x-www-form-urlencoded");
    return r ? r->body : "<no reply>";
  }

  std::string signIn() { return post("controlpanel.php", "systemCall=checkLogin&username=owner%40x.org&password=right"); }

  TempDir _dir;
  ServerProcess _process;
  int port = 0;
};

std::string request(const std::string& headers, const std::string& body = "", const std::string& script = "checkuser.php") {
  return "POST /" + script + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
const std::string check = "systemCall=checkUser&username=owner%40x.org";
std::string sized(const std::string& body) { return form + "Content-Length: " + std::to_string(body.size()) + "\r\n"; }

std::string manyHeaders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "X-Filler-" + std::to_string(i) + ": a\r\n";
  return out;
}

std::string chunked(std::size_t bytes) {
  std::string out;
  for (std::size_t sent = 0; sent < bytes; sent += 1024) out += "400\r\n" + std::string(1024, 'a') + "\r\n";
  return out + "0\r\n\r\n";
}

struct Hostile {
  const char* what;
  std::string bytes;
  std::vector<int> statuses;  // the replies, in order
  bool mayCloseUnanswered = false;  // so large that the connection may be reset before the reply is read
  std::vector<std::string> texts = {};  // reply texts that come in this order
};

// The server as a deployment runs it, on each back-end.
class HostileRequests : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    db = testDatabase(GetParam(), dir);
    if (db.empty()) GTEST_SKIP() << PostgresCluster::MISSING;
  }
  TempDir dir;
  std::string db;
};

TEST_P(HostileRequests, AreRefusedWhileSignInsGoOnAndMemoryStaysBounded) {
  LiveProcess server(db);
  const std::string gzipBomb("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x01\x0d\x00\x00\x00\xc2\xa0\xf7", 20);
  const std::vector<Hostile> cases{
      {"gzip-encoded body", request(sized(gzipBomb) + "Content-Encoding: gzip\r\n", gzipBomb), {415}},
      {"brotli-encoded body", request(sized(gzipBomb) + "Content-Encoding: br\r\n", gzipBomb), {415}},
      {"a million headers", request(form + manyHeaders(1'000'000), check), {431}, true},
      {"more headers than allowed, each small", request(sized(check) + manyHeaders(60), check), {431}},
      {"one header of 64 KiB", request(sized(check) + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n", check), {431}, true},
      {"an address of 100 KiB", "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", {414}, true},
      {"a declared body of 1 GiB, never sent", request(form + "Content-Length: 1073741824\r\n"), {413}},
      {"a chunked body past 16 KiB", request(form + "Transfer-Encoding: chunked\r\n", chunked(20 * 1024)), {413}, true},
      {"two different lengths", request(form + "Content-Length: 5\r\nContent-Length: 44\r\n", check), {400}},
      {"the same length twice", request(sized(check) + "Content-Length: 44\r\n", check), {400}},
      {"a length with trailing junk", request(form + "Content-Length: 44abc\r\n", check), {400}},
      {"chunks and a length", request(sized(check) + "Transfer-Encoding: chunked\r\n", "2c\r\n" + check + "\r\n0\r\n\r\n"), {400}},
      {"an encoding on top of chunks", request(form + "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), {400}},
      // One request a connection: what follows the first is never read as a request.
      {"pipelined sign-in, check and a missing field",
       request(sized("systemCall=checkLogin&username=owner%40x.org&password=right"),
               "systemCall=checkLogin&username=owner%40x.org&password=right", "controlpanel.php") +
           request(sized(check), check) + request(sized("systemCall=checkUser"), "systemCall=checkUser"),
       {200},
       false,
       {"Connection: close", "Signed in."}},
      {"a request line that is not HTTP", "HELLO THERE\r\n\r\n", {400}},
      {"a header line without a colon", request(sized(check) + "NoColonHere\r\n", check), {400}},
      {"HTTP/1.1 without Host", "POST /checkuser.php HTTP/1.1\r\n" + sized(check) + "\r\n" + check, {400}},
      {"an e-mail with CR LF", request(sized("systemCall=checkUser&username=a%0D%0ASet-Cookie%3A%20x%40x.org"), "systemCall=checkUser&username=a%0D%0ASet-Cookie%3A%20x%40x.org"), {400}},
      {"an e-mail of invalid UTF-8", request(sized("systemCall=checkUser&username=%C3%28%40x.org"), "systemCall=checkUser&username=%C3%28%40x.org"), {400}},
  };
  ASSERT_EQ(server.signIn(), "Signed in.");
  const long baseline = server._process.memoryKb("VmRSS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection attack(server.port);
    ASSERT_TRUE(attack.connected());
    std::thread writer([&] { attack.send(c.bytes); });
    std::string stream = attack.receive(c.statuses.size());
    writer.join();
    auto got = RawConnection::statuses(stream);
    if (!(c.mayCloseUnanswered && got.empty())) {
      EXPECT_EQ(got, c.statuses) << stream.substr(0, 400);
    }
    std::size_t at = 0;
    for (const auto& text : c.texts) {
      at = stream.find(text, at);
      EXPECT_NE(at, std::string::npos) << text;
    }

    EXPECT_EQ(server.signIn(), "Signed in.");
    // Nothing of the attack stays behind (a hash's 64 MiB come and go).
    EXPECT_LT(server._process.memoryKb("VmRSS") - baseline, 32 * 1024);
  }
  EXPECT_LT(server._process.memoryKb("VmHWM") - baseline, 160 * 1024);
  EXPECT_EQ(server.post("checkuser.php", "systemCall=checkUser&username=a%0D%0ASet-Cookie%3A%20x%40x.org"), "Bad request: the e-mail holds characters it cannot have.");
}

struct Framing {
  const char* what;
  std::string bytes;
  const char* outcome;
};

// Framing that parsers read in different ways, so that a front and the server could see different
// requests in the same bytes: each is answered 400, closed, and logged once; a request hidden in its
// body never runs.
TEST_P(HostileRequests, FramingParsersDisagreeOnIsRefusedAndClosedWithOneLogLine) {
  LiveProcess server(db);
  const std::string smuggled = "systemCall=createUser&username=smuggled%40x.org&password=pw";
  const std::string hidden = request(sized(smuggled), smuggled, "adduser.php");
  auto lengthOf = [&](const std::string& header) { return request(form + header, hidden, "checkuser.php"); };
  const std::string n = std::to_string(hidden.size());
  const std::vector<Framing> cases{
      {"a space before the colon", lengthOf("Content-Length : " + n + "\r\n"), "whitespace-before-colon"},
      {"a tab before the colon", lengthOf("Content-Length\t: " + n + "\r\n"), "whitespace-before-colon"},
      {"a folded length", lengthOf("Content-Length:\r\n " + n + "\r\n"), "obs-fold"},
      {"a folded other header", lengthOf("X-Note: a\r\n\tb\r\nContent-Length: " + n + "\r\n"), "obs-fold"},
      {"a NUL in a value", lengthOf(std::string("X-Note: a\0b\r\n", 13)), "control-byte"},
      {"a control byte in a value", lengthOf("X-Note: a\x01" "b\r\n"), "control-byte"},
      {"a NUL in a name", lengthOf(std::string("X-No\0te: a\r\n", 12)), "header-name"},
      {"a NUL in the target", std::string("POST /checkuser.php\0x HTTP/1.1\r\nHost: x\r\n\r\n", 44), "request-line"},
      {"DEL in the target", "GET /\x7f HTTP/1.1\r\nHost: x\r\n\r\n", "request-line"},
      {"a space in the target", "GET /check user.php HTTP/1.1\r\nHost: x\r\n\r\n", "request-line"},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "repeated-host"},
      {"chunked with a trailing space", lengthOf("Transfer-Encoding: chunked \r\n"), "transfer-encoding"},
      {"gzip then chunked", lengthOf("Transfer-Encoding: gzip, chunked\r\n"), "transfer-encoding"},
      {"chunked then gzip", lengthOf("Transfer-Encoding: chunked, gzip\r\n"), "transfer-encoding"},
      {"two Transfer-Encoding headers", lengthOf("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), "transfer-encoding"},
      {"chunks in HTTP/1.0", "POST /checkuser.php HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "transfer-encoding"},
      {"a signed length", lengthOf("Content-Length: +" + n + "\r\n"), "invalid-length"},
      {"lines ended by LF alone", "GET / HTTP/1.1\nHost: x\n\n", "bare-line-break"},
      {"a CR alone", "GET / HTTP/1.1\r\nHost: x\rX-Note: a\r\n\r\n", "bare-line-break"},
  };
  auto requestLines = [&] {
    std::istringstream log(slurpFile(server._dir.path / "err"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
      if (line.find(" client=") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = requestLines().size();
    RawConnection attack(server.port);
    ASSERT_TRUE(attack.connected());
    attack.send(c.bytes);
    std::string stream = attack.receive(2);
    EXPECT_EQ(RawConnection::statuses(stream), std::vector<int>{400}) << stream.substr(0, 200);
    EXPECT_TRUE(attack.closedByServer());
    ASSERT_TRUE(eventually([&] { return requestLines().size() > before; })) << "no log line";
    auto lines = requestLines();
    EXPECT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find(std::string(" 400 bad-request:") + c.outcome + " "), std::string::npos) << lines.back();
  }
  EXPECT_EQ(server.post("checkuser.php", "systemCall=checkUser&username=smuggled%40x.org"), "User doesn't exist.");
  EXPECT_EQ(server.signIn(), "Signed in.");
}

// A client that reads its replies slowly, a few bytes at a time, after sending fifty requests at once,
// gets one reply and the end of the connection: nothing of the rest is answered to keep it open.
TEST_P(HostileRequests, ASlowReaderGetsOneReplyAndTheEnd) {
  LiveProcess server(db);
  RawConnection reader(server.port);
  ASSERT_TRUE(reader.connected());
  std::string many;
  for (int i = 0; i < 50; ++i) many += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  reader.send(many);
  std::string stream;
  ASSERT_TRUE(eventually([&] {
    std::string bytes = reader.take(16);
    stream += bytes;
    return bytes.empty() && reader.ended();
  }, 60s)) << stream.size() << " bytes so far";
  EXPECT_EQ(RawConnection::statuses(stream), std::vector<int>{200});
}

// 200 connections that say nothing and 200 that send a header byte a second, spread over many
// addresses as a botnet's would be, do not hold up a sign-in; one address alone cannot open more
// than its share; the slow ones are cut at the deadline.
TEST_P(HostileRequests, SlowAndIdleConnectionsDoNotHoldUpSignIns) {
  LiveProcess server(db);
  std::vector<std::unique_ptr<RawConnection>> idle, slow;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server.port, "127.0.1." + std::to_string(1 + i / 10)));
    slow.push_back(std::make_unique<RawConnection>(server.port, "127.0.2." + std::to_string(1 + i / 10)));
    ASSERT_TRUE(idle.back()->connected() && slow.back()->connected());
  }
  std::atomic<bool> done{false};
  std::atomic<int> bytesSent{0};
  std::thread trickle([&] {
    const std::string head = request(sized(check), check);
    for (std::size_t at = 0; !done && at < head.size(); ++at) {
      for (auto& s : slow) s->send(head.substr(at, 1));
      ++bytesSent;
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  // A sign-in after each of the slow clients' first bytes.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(eventually([&] { return bytesSent >= i; })) << "the slow clients sent no byte " << i;
    EXPECT_EQ(server.signIn(), "Signed in.");
  }
  // The per-address share: of 40 connections from one address, 32 are served and 8 closed unanswered.
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<RawConnection>(server.port, "127.0.3.1"));
  int answered = 0, refused = 0;
  for (auto& c : crowd) {
    c->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto got = RawConnection::statuses(c->receive(1));
    answered += got == std::vector<int>{200};
    refused += got.empty();
  }
  EXPECT_EQ(answered, 32);
  EXPECT_EQ(refused, 8);
  // The deadline (10 s from the connection's start) ends the slow ones, though they never fell silent;
  // without it their last byte would come 100 s after the first.
  EXPECT_TRUE(slow.front()->closedByServer(40s));
  done = true;
  trickle.join();
}

// These attacks end in the HTTP layer, before any store is reached: the request table of every back-end
// is in AccountServerTest.
INSTANTIATE_TEST_SUITE_P(Backends, HostileRequests, ::testing::Values("sqlite"), backendName);

}  // namespace
