/*
 * Drives the libcurl client against servers on the loopback interface and checks what reaches the
 * caller: status, announced length, final URL, body bytes and error text. The fixture serves a
 * large file over TLS from a temporary directory, while the other tests script raw replies by
 * request path through a handler, so a reply may be malformed, cut short or stalled. A test starts
 * its server, builds a client, calls Get and then usually drains the response with ReadAll, so
 * that a failure can be placed either before the headers or inside the body. Request counts and
 * recorded request lines show what the client really sent, and one table also runs the curl
 * command-line tool to compare its reading of the same bytes.
 */
#include "network/http/curl_client.h"

#include <cstdlib>
#include <fstream>
#include <list>
#include <random>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/fault_server.h"
#include "testing/release_server.h"
#include "testing/scoped_state.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace brinkvale::http {
namespace {

using ::brinkvale::test::FaultServer;
using ::brinkvale::test::Redirect;
using ::brinkvale::test::ReleaseServer;
using ::brinkvale::test::Reply;
using ::brinkvale::test::Respond;
using ::brinkvale::test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Reads until Read reports 0 bytes. On an error the bytes gathered so far are dropped, so a
// truncated body yields only its error. The chunk must be above 0, because a read into an empty
// buffer could only look like the end.
ErrorOr<std::string> ReadAll(Response& response, size_t chunk = 4096) {
  std::string body, buffer(chunk, '\0');
  while (true) {
    auto n = response.Read(buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) return body;
    // Only the first *n bytes belong to this read; the rest of the buffer is left over from
    // earlier ones.
    body.append(buffer.data(), *n);
  }
}

// The fixed seed gives the same bytes on each run, and the cast keeps the low byte of each
// generated number. Data without a simple pattern makes lost or reordered chunks show up in a
// comparison.
std::string RandomBytes(size_t size) {
  std::mt19937 gen(42);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// Returns null after recording the failure, since a fatal assertion cannot be used in a function
// that returns a value. Callers therefore assert on the pointer before using it.
std::unique_ptr<FaultServer> StartFault(FaultServer::Handler handler,
                                        FaultServer::Transport transport = FaultServer::Transport::kHttp) {
  auto server = FaultServer::Start(transport, std::move(handler));
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a server that started.
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// Members are destroyed in reverse order, so the server goes before the directory it serves; keep
// server_ declared after root_.
class CurlClientReleaseTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use server_ without
  // checking it.
  void SetUp() override {
    ASSERT_TRUE(MkdirAll(root_.path() + "/bin"));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server starts.
    std::ofstream(root_.path() + "/bin/big", std::ios::binary) << big_;
    auto server = ReleaseServer::Start(root_.path());
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }
  TempDir root_;
  // 3145745 bytes: dividing by the read sizes of the first test, 1000 and 1048576, leaves 745 and
  // 17, so the body cannot end exactly on a full buffer.
  std::string big_ = RandomBytes(3 * 1024 * 1024 + 17);
  std::unique_ptr<ReleaseServer> server_;
};

// Reuse is provable only because one client makes all the requests and each body is read to its
// end before the next Get.
TEST_F(CurlClientReleaseTest, StreamsBodiesOverOneKeptAliveConnection) {
  auto client = NewClientForTesting(30s, server_->ca_file());
  // Tiny and large read buffers both see every byte in order.
  for (size_t chunk : {size_t{1000}, size_t{1} << 20}) {
    auto response = client->Get(Context(), server_->url("/bin/big"));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ((*response)->status_code(), 200);
    EXPECT_EQ((*response)->status(), "200 OK");
    EXPECT_EQ((*response)->content_length(), static_cast<int64_t>(big_.size()));
    auto body = ReadAll(**response, chunk);
    ASSERT_TRUE(body) << body.error().message();
    // Compared as a plain truth value so that a mismatch does not print two strings of three
    // megabytes.
    EXPECT_TRUE(*body == big_);
  }
  // HTTP/2 carries no reason phrase: the standard one is filled in.
  auto missing = client->Get(Context(), server_->url("/bin/none"));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)->status(), "404 Not Found");
  EXPECT_TRUE(ReadAll(**missing));
  // Two downloads and the 404 make three requests; the single connection counted below is what
  // shows they shared it.
  auto requests = server_->WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests.back().request, HasSubstr("HTTP/2.0"));
  EXPECT_EQ(server_->Connections(), 1u);
}

// The inner block destroys the response after at most 100 bytes of a body of over three million,
// which aborts the transfer. The second Get on the same client must then deliver the whole file,
// with nothing left over from the first.
TEST_F(CurlClientReleaseTest, ClosingABodyEarlyLeavesTheClientUsable) {
  auto client = NewClientForTesting(30s, server_->ca_file());
  {
    auto response = client->Get(Context(), server_->url("/bin/big"));
    ASSERT_TRUE(response);
    char buf[100];
    // This checks only that the read did not fail; it says nothing about how many of the 100 bytes
    // were filled.
    ASSERT_TRUE((*response)->Read(buf));
  }
  auto again = client->Get(Context(), server_->url("/bin/big"));
  ASSERT_TRUE(again) << again.error().message();
  auto body = ReadAll(**again);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), big_.size());
}

// Unlike the early-close test, the first Response object stays alive here, so it is the second Get
// that closes its body. The old object must answer with an error rather than with bytes of the new
// transfer.
TEST_F(CurlClientReleaseTest, ANewGetClosesThePreviousBody) {
  auto client = NewClientForTesting(30s, server_->ca_file());
  auto first = client->Get(Context(), server_->url("/bin/big"));
  ASSERT_TRUE(first) << first.error().message();
  char buf[100];
  ASSERT_TRUE((*first)->Read(buf));
  auto second = client->Get(Context(), server_->url("/bin/big"));
  ASSERT_TRUE(second) << second.error().message();
  auto stale = (*first)->Read(buf);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "read on a closed response body");
  auto body = ReadAll(**second);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), big_.size());
}

TEST_F(CurlClientReleaseTest, RefusesACertificateTheSystemDoesNotTrust) {
  // NewClient uses the system's authorities and is not given the server's ca_file. The handshake
  // comes before any header, so the failure comes from Get and not from a read.
  auto response = NewClient(30s)->Get(Context(), server_->url("/bin/big"));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("certificate"));
}

TEST_F(CurlClientReleaseTest, CancellingTheContextEndsAReadPromptly) {
  auto client = NewClientForTesting(60s, server_->ca_file());
  CancelScope scope;
  auto response = client->Get(scope.context(), server_->url("/bin/big"));
  ASSERT_TRUE(response);
  char buf[1000];
  ASSERT_TRUE((*response)->Read(buf));
  // Cancelling between two reads means the next Read has to notice the context itself, even if
  // body bytes have already arrived.
  scope.Cancel();
  auto n = (*response)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "context canceled");
  // The failure lasts: a further Read must not resume the body.
  EXPECT_FALSE((*response)->Read(buf));
}

// The limit is 500 ms and the caller pauses for 700 ms between reads, so the time runs out while
// nobody is reading. The later reads must report that, although the server was never slow.
TEST_F(CurlClientReleaseTest, WholeRequestTimeoutCoversACallerThatReadsSlowly) {
  auto client = NewClientForTesting(500ms, server_->ca_file());
  auto response = client->Get(Context(), server_->url("/bin/big"));
  ASSERT_TRUE(response) << response.error().message();
  char buf[1000];
  ASSERT_TRUE((*response)->Read(buf));
  std::this_thread::sleep_for(700ms);
  auto body = ReadAll(**response);
  ASSERT_FALSE(body);
  // The client's own limit gives kTimeout; a deadline on the context gives kDeadlineExceeded, as
  // the stalled-request test below checks.
  EXPECT_TRUE(body.error().Is(Error::Kind::kTimeout)) << body.error().message();
}

// Scripted misbehaviour that a real web server will not produce.
struct FaultCase {
  std::string name;
  Reply reply;
  std::string status;      // expected status text; empty: Get fails
  // -1 when the reply announces no length, as with a chunked body or one that ends when the
  // connection closes.
  int64_t length;          // expected announced length
  std::string body;        // expected body, when reading succeeds
  std::string read_error;  // substring of the read error; empty: succeeds
};

TEST(CurlClientFaultTest, StatusLengthAndBodyFailures) {
  // In the short-body case "only this" is 9 bytes of the 100 announced, hence the 91 remaining in
  // the error. The reset case checks only that the error names the request, not how the transport
  // words a reset.
  const FaultCase cases[] = {
      {"reason phrase kept", Respond("299 Custom Thing", "ok"), "299 Custom Thing", 2, "ok", ""},
      {"no reason phrase", {"HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n"}, "500 Internal Server Error", 0, "", ""},
      {"no content length",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close", Reply::Then::kClose},
       "200 OK",
       -1,
       "until close",
       ""},
      {"chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
       "200 OK",
       -1,
       "abc",
       ""},
      {"body shorter than announced",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", Reply::Then::kClose},
       "200 OK",
       100,
       "",
       "transfer closed with 91 bytes remaining"},
      {"reset mid-body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", Reply::Then::kReset},
       "200 OK",
       100,
       "",
       "GET http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler holds c by reference, which is sound because the server ends with this loop
    // iteration.
    auto server = StartFault([&](const std::string&) { return c.reply; });
    ASSERT_TRUE(server);
    // The client pointer is a temporary and is gone after this statement, while the body is read
    // below. The response must therefore keep alive whatever its transfer needs.
    auto response = NewClient(10s)->Get(Context(), server->url("/f"));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ((*response)->status(), c.status);
    EXPECT_EQ((*response)->content_length(), c.length);
    auto body = ReadAll(**response);
    if (c.read_error.empty()) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(*body, c.body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_THAT(body.error().message(), HasSubstr(c.read_error));
    }
  }
}

TEST(CurlClientFaultTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  // /hop/N redirects to /hop/N-1; /hop/0 is the file.
  auto server = StartFault([](const std::string& path) {
    // Dropping the five characters of "/hop/" leaves the number: "/hop/10" gives 10, which
    // redirects to "/hop/9". Starting at N thus costs exactly N redirects before the file answers.
    int n = std::atoi(path.substr(5).c_str());
    return n == 0 ? Respond("200 OK", "arrived") : Redirect("/hop/" + std::to_string(n - 1));
  });
  ASSERT_TRUE(server);
  auto client = NewClient(10s);
  auto ten = client->Get(Context(), server->url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(*ReadAll(**ten), "arrived");

  // Exceeding the limit fails Get itself; the last redirect is not handed back as a response.
  auto eleven = client->Get(Context(), server->url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_THAT(eleven.error().message(), HasSubstr("Maximum (10) redirects followed"));
}

// Redirects are decided from the status line and Location, whatever body
// follows; Location resolves against the URL of the hop that sent it.
TEST(CurlClientFaultTest, FollowsRedirectsWhateverTheirBody) {
  using test::RedirectBody;
  // Captured by reference and filled only once the server has started and can give its URL, so it
  // must be set before the first Get.
  std::string self;
  auto server = StartFault([&](const std::string& path) {
    // The prefix match also accepts "/file?q", and echoing the path in the body shows which target
    // was really requested.
    if (path.starts_with("/file") || path == "/dir/sub/file") return Respond("200 OK", "arrived at " + path);
    if (path == "/301") return Redirect(301, self + "/file", RedirectBody::kPage);
    if (path == "/302") return Redirect(302, "/file", RedirectBody::kPage);
    // Resolved against /dir/303, this gives /file?q: ".." climbs out of /dir, the query is kept
    // and the fragment is not sent.
    if (path == "/dir/303") return Redirect(303, "../file?q#part", RedirectBody::kPage);
    if (path == "/dir/307") return Redirect(307, "sub/file", RedirectBody::kPage);
    if (path == "/308") return Redirect(308, "//" + self.substr(7) + "/file", RedirectBody::kPage);
    if (path == "/chunked") return Redirect(301, "/file", RedirectBody::kChunked);
    if (path == "/large") return Redirect(302, "/file", RedirectBody::kLarge);
    if (path == "/chain") return Redirect(301, "/chain2", RedirectBody::kChunked);
    // A relative name in the middle of a chain: it resolves against /chain2, giving /chain3, and
    // not against the URL first asked for.
    if (path == "/chain2") return Redirect(307, "chain3", RedirectBody::kLarge);
    if (path == "/chain3") return Redirect(308, "/file", RedirectBody::kPage);
    if (path == "/control") return Redirect(302, "/a\x1b[2J", RedirectBody::kPage);
    // A wrongly resolved Location ends here, so the mistake shows as a 404 instead of passing
    // unnoticed.
    return Respond("404 Not Found", "");
  });
  ASSERT_TRUE(server);
  self = server->url("");
  const struct {
    std::string path, answered;
  } cases[] = {
      {"/301", "/file"}, {"/302", "/file"},     {"/dir/303", "/file?q"}, {"/dir/307", "/dir/sub/file"},
      {"/308", "/file"}, {"/chunked", "/file"}, {"/large", "/file"},     {"/chain", "/file"},
  };
  auto client = NewClient(10s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = client->Get(Context(), server->url(c.path));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ((*response)->status(), "200 OK");
    EXPECT_EQ((*response)->url(), server->url(c.answered));
    EXPECT_EQ(ReadAll(**response).value_or("unreadable"), "arrived at " + c.answered);
  }
  // A Location that is no URL reference is refused, and shown escaped.
  auto control = client->Get(Context(), server->url("/control"));
  ASSERT_FALSE(control);
  // The message holds the four printable characters \x1b in place of the escape byte, so printing
  // it cannot send a control sequence to a terminal. The reason after "refused: " is left
  // unchecked.
  EXPECT_THAT(control.error().message(),
              StartsWith("GET " + server->url("/control") + ": redirect to /a\\x1b[2J refused: "));
  EXPECT_EQ(control.error().message().find('\x1b'), std::string::npos);
}

TEST(CurlClientFaultTest, NeverFollowsARedirectOffHttps) {
  // This server would answer 200, so a redirect wrongly followed would succeed visibly and also
  // raise its request count.
  auto plain = StartFault([](const std::string&) { return Respond("200 OK", "unauthenticated"); });
  ASSERT_TRUE(plain);
  for (std::string target : {plain->url("/exe"), std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
    SCOPED_TRACE(target);
    // Each target gets its own TLS server, whose handler reads the loop variable by reference.
    auto tls = StartFault([&](const std::string&) { return Redirect(target); }, FaultServer::Transport::kHttps);
    ASSERT_TRUE(tls);
    auto response = NewClientForTesting(10s, tls->ca_file())->Get(Context(), tls->url("/exe"));
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message(), HasSubstr("not supported"));
  }
  // Zero requests shows that the http target was refused before anything was sent to it, not
  // merely that its answer was discarded.
  EXPECT_EQ(plain->requests(), 0);
}

// libcurl by default guesses a scheme for a URL that has none, and this server would answer such a
// guess. The client must refuse first, which the zero request count at the end confirms.
TEST(CurlClientFaultTest, RefusesAURLWithoutAnHttpScheme) {
  auto server = StartFault([](const std::string&) { return Respond("200 OK", "guessed"); });
  ASSERT_TRUE(server);
  const std::string authority = server->url("").substr(std::string_view("http://").size());
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {authority + "/x", "GET " + authority + "/x: unsupported protocol scheme \"\""},
      {"//" + authority + "/x", "GET //" + authority + "/x: unsupported protocol scheme \"\""},
      {"localhost:" + authority.substr(authority.find(':') + 1) + "/x",
       "GET localhost:" + authority.substr(authority.find(':') + 1) + "/x: unsupported protocol scheme \"localhost\""},
      {"http:/" + authority + "/x", "GET http:/" + authority + "/x: no host in request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = NewClient(10s)->Get(Context(), c.url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.error);
  }
  EXPECT_EQ(server->requests(), 0);
}

TEST(CurlClientFaultTest, WholeRequestTimeoutKeepsRunningWhileTheBodyIsRead) {
  auto server = StartFault([](const std::string&) {
    // Five of the 100 announced bytes arrive and then nothing more, so Get succeeds and the limit
    // has to end a read that is waiting.
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart", Reply::Then::kStall};
  });
  ASSERT_TRUE(server);
  // NewClient takes whole seconds, to which 500ms does not convert implicitly; this factory takes
  // milliseconds.
  auto response = NewClientForTesting(500ms, "")->Get(Context(), server->url("/slow"));
  ASSERT_TRUE(response) << response.error().message();
  auto body = ReadAll(**response);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().Is(Error::Kind::kTimeout)) << body.error().message();
}

TEST(CurlClientFaultTest, ContextDeadlineAndCancellationEndAStalledRequest) {
  // No byte is ever sent, so both requests wait inside Get for headers. The client's limit of 60 s
  // is far enough away that only the context can end them.
  auto server = StartFault([](const std::string&) { return Reply{"", Reply::Then::kStall}; });
  ASSERT_TRUE(server);
  auto client = NewClient(60s);

  auto late = client->Get(Context().WithTimeout(300ms), server->url("/a"));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(Error::Kind::kDeadlineExceeded)) << late.error().message();

  CancelScope scope;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    scope.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto canceled = client->Get(scope.context(), server->url("/b"));
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable terminates the process. The join also keeps scope alive while the thread
  // uses it.
  canceller.join();
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().message(), "context canceled");
  // Far inside the server's 30 s stall: the cancel woke the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// What one client made of a response: its status code, the length it
// announced (ours) or received (curl), the URL that answered and the body;
// or that it failed.
struct Seen {
  // While this is false the other fields hold only their defaults and are not compared.
  bool ok = false;
  int code = 0;
  int64_t length = -1;
  std::string url, body;
};

// A failed Get and a body that breaks off both count as failure, matching curl's single exit
// status. The braces in the last return follow the field order of Seen.
Seen SeenByUs(const std::string& ca_file, const std::string& url) {
  auto response = NewClientForTesting(10s, ca_file)->Get(Context(), url);
  if (!response) return {};
  auto body = ReadAll(**response);
  if (!body) return {};
  return {true, (*response)->status_code(), (*response)->content_length(), (*response)->url(), *body};
}

Seen SeenByCurl(const std::string& ca_file, const std::string& url) {
  TempDir dir;
  const std::string out = dir.path() + "/body";
  test::ProcessOptions options;
  options.timeout = 30s;
  // -q ignores any curlrc and --noproxy "*" any proxy variable, so the machine's settings cannot
  // alter the comparison. The redirect limit of 10 matches the client's, and redirects are
  // followed only to https. The -w text is the only normal output, since the body goes to a file.
  test::ProcessResult curl = test::RunProcess(
      {"curl", "-q", "-sS", "--noproxy", "*", "--cacert", ca_file, "-L", "--max-redirs", "10", "--proto-redir",
       "=https", "-o", out, "-w", "%{response_code} %{size_download} %{url_effective}", url},
      options);
  // An HTTP error status is not a failure here, because curl exits nonzero for one only when told
  // to.
  if (curl.status != 0) return {};
  Seen seen;
  seen.ok = true;
  // Extraction splits on spaces, so the fields must be read in the order that the -w format prints
  // them.
  std::istringstream(curl.out) >> seen.code >> seen.length >> seen.url;
  seen.body = ReadFile(out).value_or("unreadable");
  return seen;
}

// Responses that a second reader of the header lines could take otherwise
// than libcurl, which frames the body: we and the curl tool read each alike.
TEST(CurlClientFaultTest, ReadsConfusingResponsesAsCurlDoes) {
  // ok, code, length, path and body are the reading expected of both sides, except that length is
  // the client's. With Content-Length 5 and then 3, the last one counts, so "hello" is cut to
  // "hel". In the final case the line starting with CR is swallowed as the end of the headers; the
  // body then starts at the next line break, and its five bytes are "\r\nhel".
  const struct {
    std::string name, bytes;
    bool ok;  // the expected reading, which both must share
    int code;
    int64_t length;  // ours: announced, or -1 when the body is not framed by a length
    std::string path, body;
  } cases[] = {
      {"a status-like field between chunked and Content-Length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nHTTP/1.1: 200 OK\r\nContent-Length: 1\r\n\r\n"
       "b\r\nhello world\r\n0\r\n\r\n",
       true, 200, -1, "/case", "hello world"},
      {"a status-like field making a 200 look like a redirect",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nHTTP/1.1: 302 Found\r\nLocation: /target\r\n\r\nhello", true, 200, 5,
       "/case", "hello"},
      {"a status line inside the header block",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nHTTP/1.1 302 Found\r\nLocation: /target\r\n\r\nhello", false, 0, 0, "",
       ""},
      {"a field folded across lines",
       "HTTP/1.1 200 OK\r\nX-Note: a\r\n Location: /target\r\nContent-Length: 5\r\n\r\nhello", true, 200, 5, "/case",
       "hello"},
      {"a Location folded onto its next line",
       "HTTP/1.1 302 Found\r\nLocation:\r\n /target\r\nContent-Length: 0\r\n\r\n", true, 302, 0, "/case", ""},
      {"two Content-Lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello", true, 200, 3,
       "/case", "hel"},
      {"a Location on a 200", "HTTP/1.1 200 OK\r\nLocation: /target\r\nContent-Length: 5\r\n\r\nhello", true, 200, 5,
       "/case", "hello"},
      {"two Locations on a redirect",
       "HTTP/1.1 302 Found\r\nLocation: /target\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", true, 200, 7,
       "/target", "arrived"},
      {"an interim response before the redirect",
       "HTTP/1.1 100 Continue\r\nLocation: /elsewhere\r\n\r\nHTTP/1.1 301 Moved Permanently\r\nLocation: /target\r\n"
       "Content-Length: 0\r\n\r\n",
       true, 200, 7, "/target", "arrived"},
      {"a line starting with CR, which ends the headers",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\rLocation: /target\r\n\r\nhello", true, 200, 5, "/case", "\r\nhel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // /target gets an ordinary answer and other paths get the crafted bytes, so reaching /target
    // proves a redirect was followed. TLS is needed because the curl command above follows
    // redirects only to https.
    auto server = StartFault(
        [&](const std::string& path) {
          return path == "/target" ? Reply{Respond("200 OK", "arrived").bytes, Reply::Then::kClose}
                                   : Reply{c.bytes, Reply::Then::kClose};
        },
        FaultServer::Transport::kHttps);
    ASSERT_TRUE(server);
    const Seen curl = SeenByCurl(server->ca_file(), server->url("/case"));
    const Seen us = SeenByUs(server->ca_file(), server->url("/case"));
    // Fatal, because comparing fields makes sense only when both sides succeeded or both failed.
    ASSERT_EQ(us.ok, curl.ok);
    EXPECT_EQ(us.ok, c.ok);
    if (!us.ok) continue;
    EXPECT_EQ(us.code, curl.code);
    EXPECT_EQ(us.url, curl.url);
    EXPECT_EQ(us.body, curl.body);
    // A length we announce is the length curl received.
    if (us.length >= 0) {
      EXPECT_EQ(us.length, curl.length);
    }
    // The fixed expectations come on top of the comparison with curl: a change in libcurl could
    // move both readings together and would otherwise go unseen.
    EXPECT_EQ(us.code, c.code);
    EXPECT_EQ(us.length, c.length);
    EXPECT_EQ(us.url, server->url(c.path));
    EXPECT_EQ(us.body, c.body);
  }
}

// A plain-HTTP proxy that answers a proxied GET itself ("via <name>", or a
// redirect to the HTTPS origin for /redirect) and joins a CONNECT to the
// requested loopback port; its request lines record the route.
FaultServer::Handler Proxy(std::string name, const std::string& https_target) {
  return [name, &https_target](const std::string& target) {
    if (!target.starts_with("http://"))
      return Reply{"HTTP/1.1 200 Connection established\r\n\r\n", Reply::Then::kTunnel};
    if (target.ends_with("/redirect")) return Redirect(https_target);
    return Respond("200 OK", "via " + name);
  };
}

TEST(CurlClientFaultTest, EachHopTakesTheProxyOfItsOwnScheme) {
  // Declared before the servers whose handlers refer to it, so it is destroyed after them.
  std::string https_target;
  auto https =
      StartFault([](const std::string&) { return Respond("200 OK", "direct https"); }, FaultServer::Transport::kHttps);
  auto http = StartFault([&](const std::string& path) {
    return path == "/redirect" ? Redirect(https_target) : Respond("200 OK", "direct http");
  });
  auto a = StartFault(Proxy("a", https_target));
  auto b = StartFault(Proxy("b", https_target));
  ASSERT_TRUE(https && http && a && b);
  https_target = https->url("/f");
  const std::string plain = http->url("/f"), secure = https->url("/f"), redirect = http->url("/redirect");
  const std::string connect = "CONNECT " + secure.substr(std::string_view("https://").size(), secure.size() - 10);
  const std::string pa = a->url(""), pb = b->url("");

  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string url, body;
    // The request lines that each proxy must receive for this case, in order; an empty list means
    // that the proxy must not be contacted.
    std::vector<std::string> via_a, via_b;
  };
  // Together the cases fix these rules: the uppercase variable wins over the lowercase one unless
  // it is empty, NO_PROXY applies to both schemes, and ALL_PROXY is ignored. Loopback addresses
  // get no exemption, or no request here would reach a proxy.
  const Case cases[] = {
      {{{"HTTP_PROXY", pa}}, plain, "via a", {"GET " + plain}, {}},
      {{{"HTTP_PROXY", pa}}, secure, "direct https", {}, {}},
      {{{"HTTPS_PROXY", pb}}, secure, "direct https", {}, {connect}},
      {{{"HTTPS_PROXY", pb}}, plain, "direct http", {}, {}},
      {{{"http_proxy", pa}}, plain, "via a", {"GET " + plain}, {}},
      {{{"https_proxy", pb}}, secure, "direct https", {}, {connect}},
      {{{"HTTP_PROXY", pa}, {"http_proxy", pb}}, plain, "via a", {"GET " + plain}, {}},
      // An empty variable counts as unset.
      {{{"HTTPS_PROXY", ""}, {"https_proxy", pb}}, secure, "direct https", {}, {connect}},
      {{{"HTTP_PROXY", ""}, {"http_proxy", pa}}, plain, "via a", {"GET " + plain}, {}},
      {{{"HTTP_PROXY", pa}, {"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}}, plain, "direct http", {}, {}},
      {{{"HTTPS_PROXY", pb}, {"https_proxy", ""}}, secure, "direct https", {}, {connect}},
      {{{"HTTP_PROXY", ""}, {"http_proxy", ""}}, plain, "direct http", {}, {}},
      // Under CGI a client's "Proxy:" header arrives as HTTP_PROXY.
      {{{"HTTP_PROXY", pa}, {"REQUEST_METHOD", "GET"}}, plain, "direct http", {}, {}},
      {{{"HTTP_PROXY", pb}, {"http_proxy", pa}, {"REQUEST_METHOD", "GET"}}, plain, "via a", {"GET " + plain}, {}},
      {{{"HTTP_PROXY", pa}, {"NO_PROXY", "127.0.0.1"}}, plain, "direct http", {}, {}},
      {{{"HTTPS_PROXY", pb}, {"no_proxy", "127.0.0.1"}}, secure, "direct https", {}, {}},
      {{{"ALL_PROXY", pa}, {"all_proxy", pa}}, plain, "direct http", {}, {}},
      {{{"ALL_PROXY", pb}, {"all_proxy", "socks5://127.0.0.1:1"}}, secure, "direct https", {}, {}},
      // Every hop chooses again: the redirect to HTTPS leaves the HTTP proxy.
      {{{"HTTP_PROXY", pa}, {"HTTPS_PROXY", pb}}, redirect, "direct https", {"GET " + redirect}, {connect}},
  };
  for (const Case& c : cases) {
    std::string trace = c.url;
    for (const auto& [name, value] : c.env) trace += " " + name + "=" + value;
    SCOPED_TRACE(trace);
    // A list builds its elements in place and does not move them as it grows, so the guards need
    // not be movable.
    std::list<test::ScopedSetenv> env;
    // Clearing comes before the case's own settings, so that a proxy configured on the machine
    // running the test cannot leak into a case.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                             "ALL_PROXY", "all_proxy", "REQUEST_METHOD"}) {
      env.emplace_back(name, std::nullopt);
    }
    for (const auto& [name, value] : c.env) env.emplace_back(name, value);
    // The proxies serve all the cases and their logs keep growing, so the current sizes mark where
    // this case's lines will begin.
    const size_t seen_a = a->request_lines().size(), seen_b = b->request_lines().size();
    {
      // A new client for each case starts without connections. A kept tunnel from an earlier case
      // would be reused without a new CONNECT, and the expected line would be missing.
      auto response = NewClientForTesting(10s, https->ca_file())->Get(Context(), c.url);
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(ReadAll(**response).value_or("unreadable"), c.body);
    }
    // Copied once so that the begin and end iterators below belong to the same vector.
    std::vector<std::string> lines_a = a->request_lines(), lines_b = b->request_lines();
    EXPECT_EQ(std::vector<std::string>(lines_a.begin() + seen_a, lines_a.end()), c.via_a);
    EXPECT_EQ(std::vector<std::string>(lines_b.begin() + seen_b, lines_b.end()), c.via_b);
  }
}

}  // namespace
}  // namespace brinkvale::http
