/*
 * Exercises DownloadFile end to end and judges it by what a caller can observe: the error text,
 * the printed output and the names left in the destination directory. A typical test builds
 * options, often writes "previous" at the destination, downloads, then compares the exact
 * directory listing, so a leftover temporary file fails it as surely as wrong content. The first
 * fixture answers from an in-memory fake client. The others send a real client to a scripted
 * faulty server or to nginx over TLS, where the order of bytes, stalls and certificates matters.
 * The last test runs each download in a child process to measure its peak memory.
 */
#include "network/download/file.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/digest.h"
#include "base/files.h"
#include "network/http/curl_client.h"
#include "testing/child.h"
#include "testing/fake_http_client.h"
#include "testing/fault_server.h"
#include "testing/release_server.h"
#include "testing/scoped_state.h"
#include "testing/syscall_fault.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::download {
namespace {

using ::brinkvale::test::FakeClient;
using ::brinkvale::test::FakeReply;
using ::brinkvale::test::FaultServer;
using ::brinkvale::test::ModeOf;
using ::brinkvale::test::Names;
using ::brinkvale::test::ReadText;
using ::brinkvale::test::ReleaseServer;
using ::brinkvale::test::Reply;
using ::brinkvale::test::Respond;
using ::brinkvale::test::TempDir;
using ::brinkvale::test::WithStatus;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr char kURL[] = "https://releases.example/releases/bin/tool";

// GoogleTest builds a new fixture for each test, so the directory, the fake's replies and its
// request log are not carried from one test to the next. Within a test they are shared by all rows
// of a loop.
class DownloadFileTest : public ::testing::Test {
 protected:
  // Runs DownloadFile with the fake client, capturing what it prints.
  ErrorOr<void> Download(DownloadFileOptions options) {
    // Fills in the fake only where the test chose no client. Left null, the option would make
    // DownloadFile create a real client and go to the network.
    if (!options.Client) options.Client = fake_;
    // The redirect lasts for this one call. The captured text stays in out_ afterwards, which is
    // why loops that check it per row clear it first.
    ScopedStdoutRedirect redirect(out_);
    return DownloadFile(Context(), std::move(options));
  }
  // Leaves Label, TempPattern and Mode at their defaults, so a test that sets none of them expects
  // "Downloading", a ".brinkvale-download-*" temporary file and mode 0755.
  DownloadFileOptions Options(std::string name = "tool") {
    DownloadFileOptions options;
    options.URL = kURL;
    options.Destination = dir_.path() + "/" + name;
    return options;
  }

  TempDir dir_;
  std::shared_ptr<FakeClient> fake_ = std::make_shared<FakeClient>();
  StringWriter out_;
};

// With both values missing the URL is the one reported, which fixes the order of the two checks.
TEST_F(DownloadFileTest, RefusesMissingURLOrDestinationWithoutPrinting) {
  struct Case {
    std::string url, destination, error;
  } cases[] = {
      {"", "", "download URL is required"},
      {"", "/tmp/x", "download URL is required"},
      {kURL, "", "destination path is required"},
  };
  for (const auto& c : cases) {
    DownloadFileOptions options;
    options.URL = c.url;
    options.Destination = c.destination;
    auto result = Download(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  }
  // Checked after the loop, so one assertion covers the three refusals: none may announce anything
  // or reach the client.
  EXPECT_EQ(out_.text(), "");
  EXPECT_TRUE(fake_->requests().empty());
}

// Mode is left at 0 and must come out as 755. The body is 10 + 8 = 18 bytes, the figure the final
// meter line has to show on both sides of "18 B/18 B".
TEST_F(DownloadFileTest, InstallsTheBodyWithItsModeAndPrintsTheMeter) {
  FakeReply reply;
  reply.body = "#!/bin/sh\necho hi\n";
  fake_->Set(kURL, reply);
  auto options = Options();
  options.Label = "Downloading brinkvale-tool";
  ASSERT_TRUE(Download(options));
  EXPECT_EQ(ReadText(options.Destination), reply.body);
  EXPECT_EQ(ModeOf(options.Destination), "755");
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("tool"));
  // The announcement, then meter lines drawn over each other, the last one final.
  EXPECT_THAT(out_.text(), StartsWith("Downloading brinkvale-tool from " + std::string(kURL) + "\n\r"));
  EXPECT_THAT(out_.text(), ContainsRegex("\rDownloading brinkvale-tool  \\[#{30}\\]  100/100%  18 B/18 B  "
                                         "[0-9.]+ [KMGTP]?B/s\n$"));
}

// A umask of 077 would cut 0755 to 0700 and 0644 to 0600 if the mode were only passed to open().
// Getting the asked bits exactly means they are set apart from the umask.
TEST_F(DownloadFileTest, ModeIsExactWhateverTheUmask) {
  const std::pair<mode_t, std::string> cases[] = {{0, "755"}, {0644, "644"}, {0600, "600"}, {0777, "777"}};
  test::ScopedUmask umask(077);
  for (const auto& [asked, installed] : cases) {
    fake_->Set(kURL, FakeReply{});
    // Each mode gets its own destination, so no row can inherit the bits of an earlier file. The
    // number is printed in decimal: 0644 gives "mode-420".
    auto options = Options("mode-" + std::to_string(asked));
    options.Mode = asked;
    ASSERT_TRUE(Download(options));
    EXPECT_EQ(ModeOf(options.Destination), installed) << asked;
  }
}

TEST_F(DownloadFileTest, ReplacesAnExistingFileByRename) {
  auto options = Options();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the download starts. The same form is used wherever a test plants a file.
  std::ofstream(options.Destination) << "old";
  struct stat before = *Stat(options.Destination);
  FakeReply reply;
  reply.body = "new";
  fake_->Set(kURL, reply);
  ASSERT_TRUE(Download(options));
  EXPECT_EQ(ReadText(options.Destination), "new");
  // The temporary file is created while the old one still exists, so the two cannot share an inode
  // number. A changed number therefore shows a replacement, where writing into the old file would
  // keep it.
  EXPECT_NE(Stat(options.Destination)->st_ino, before.st_ino);  // a new file, not rewritten in place
}

// A length of -1 stands for an answer that announces no size. The meter then has no total to
// measure against, so it draws dashes and the bare byte count in place of a percentage.
TEST_F(DownloadFileTest, UnknownLengthDrawsTheNoSizeForm) {
  FakeReply reply;
  reply.body = "abcdefghij";
  reply.length = -1;
  fake_->Set(kURL, reply);
  ASSERT_TRUE(Download(Options()));
  EXPECT_THAT(out_.text(), ContainsRegex("\rDownloading  \\[-{30}\\]  10 B downloaded  [0-9.]+ [KMGTP]?B/s\n$"));
}

// The 206 and 204 rows show that success codes other than 200 are refused too: a partial or empty
// answer must not replace a whole file.
TEST_F(DownloadFileTest, FailuresLeaveNoTemporaryFileAndTheDestinationUntouched) {
  // Seven bytes arrive out of 100 announced, hence the 93 remaining in the error. Some bytes must
  // come before the failure, so that a meter line has been drawn and needs ending.
  FakeReply short_body;
  short_body.body = "partial";
  short_body.length = 100;
  short_body.read_error = Error("transfer closed with 93 bytes remaining to read");
  FakeReply refused;
  refused.get_error = Error("connection refused");

  struct Case {
    std::string name;
    FakeReply reply;
    std::string error;
    std::string output;  // after the announcement
  } cases[] = {
      {"404", WithStatus(404, "404 Not Found"), "unable to download file: 404 Not Found", ""},
      {"206", WithStatus(206, "206 Partial Content"), "unable to download file: 206 Partial Content", ""},
      {"204", WithStatus(204, "204 No Content"), "unable to download file: 204 No Content", ""},
      {"no response", refused, "unable to download file: connection refused", ""},
      {"short body", short_body, "unable to save downloaded file: transfer closed with 93 bytes remaining to read",
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = Options();
    // Planted again for each row, so a row that wrongly replaced the file cannot affect the next
    // one.
    std::ofstream(options.Destination) << "previous";
    fake_->Set(kURL, c.reply);
    out_.clear();
    auto result = Download(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(ReadText(options.Destination), "previous");
    EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("tool"));
    const std::string announced = "Downloading from " + std::string(kURL) + "\n";
    ASSERT_THAT(out_.text(), StartsWith(announced));
    // A failed copy ends the drawn meter line; a refused status draws none.
    std::string rest = out_.text().substr(announced.size());
    // The output column only selects between the two forms: empty means nothing may follow the
    // announcement, anything else means a drawn meter line closed by a newline.
    if (c.output.empty()) {
      EXPECT_EQ(rest, "");
    } else {
      EXPECT_THAT(rest, MatchesRegex("\r.*\n"));
    }
  }
}

TEST_F(DownloadFileTest, PlacesAVerifiedFileOnlyWhenItsSha256Matches) {
  // Bodies arrive in small chunks: the hash must cover each, in order, both
  // inline (a small body) and on its own thread (a large or unsized one).
  // Unsized and over two buffers long: hashed on its own thread.
  std::string large(600 * 1024 + 7, 'x');
  // Marks every 4093rd byte with the low byte of its offset, such as 0xfd at 4093. In a body of
  // nothing but 'x', chunks of equal size hashed in the wrong order would still give the right
  // digest.
  for (size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>(i);
  struct Case {
    std::string body;
    int64_t length;
  } cases[] = {{std::string(10000, 'x'), -2}, {std::string(10000, 'y'), -1}, {large, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.size());
    FakeReply reply;
    reply.body = c.body;
    reply.length = c.length;
    fake_->Set(kURL, reply);

    auto options = Options();
    // The size is left out, so the digest alone decides whether the file is placed.
    options.Expected = ExpectedFile{"bin/tool", Sha256Hex(c.body), std::nullopt};
    ASSERT_TRUE(Download(options));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch, here up
    // to 600 KiB of binary data.
    EXPECT_TRUE(ReadText(options.Destination) == c.body);

    // Overwrites the file just installed. Otherwise the refused download below could replace it
    // with the same bytes and go unnoticed.
    std::ofstream(options.Destination) << "previous";
    // The name carries a raw escape byte, which begins a terminal control sequence. The error must
    // show it as the four characters \x1b, so that printing the message cannot act on the
    // terminal.
    options.Expected = ExpectedFile{"bin/\x1b[2Jtool", std::string(64, '0'), std::nullopt};
    auto refused = Download(options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unable to verify downloaded file: bin/\\x1b[2Jtool has SHA-256 " +
                                             Sha256Hex(c.body) + ", the signed manifest says " + std::string(64, '0'));
    EXPECT_TRUE(refused.error().Is(Error::Kind::kVerification));
    EXPECT_EQ(ReadText(options.Destination), "previous");
    EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("tool"));
  }
}

// A signed size bounds the body whether or not the server announces one,
// and a refusal leaves the destination as it was and no temporary file.
// Unannounced, a body is hashed inline or on its own thread by its signed
// size, so both are refused mid-stream.
TEST_F(DownloadFileTest, PlacesAVerifiedFileOnlyWithItsSignedSize) {
  // 600 * 1024 is 614400 and 4 * 1024 * 1024 is 4194304, the numbers the refusals quote. Adding a
  // single "y" to either body takes it one byte past its signed size.
  const std::string large(600 * 1024, 'x');
  const std::string huge(4 * 1024 * 1024, 'z');
  struct Case {
    std::string name;
    std::string body;
    int64_t length;     // announced; -1: none
    int64_t size;       // signed
    std::string error;  // empty: placed
  } cases[] = {
      {"announced and exact", "abcd", 4, 4, ""},
      {"unannounced and exact", large, -1, 600 * 1024, ""},
      {"announced longer", "abcdef", 6, 4, "bin/tool is announced as 6 bytes, the signed manifest says 4"},
      {"announced shorter", "ab", 2, 4, "bin/tool is announced as 2 bytes, the signed manifest says 4"},
      {"runs past in its first chunk", "abcdef", -1, 4, "bin/tool runs past the 4 bytes the signed manifest says"},
      {"runs past after many chunks", large + "y", -1, 600 * 1024,
       "bin/tool runs past the 614400 bytes the signed manifest says"},
      {"signed large and exact", huge, -1, 4 * 1024 * 1024, ""},
      {"signed large and runs past", huge + "y", -1, 4 * 1024 * 1024,
       "bin/tool runs past the 4194304 bytes the signed manifest says"},
      {"ends short", "ab", -1, 4, "bin/tool has 2 bytes, the signed manifest says 4"},
      {"ends empty", "", -1, 4, "bin/tool has 0 bytes, the signed manifest says 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReply reply;
    reply.body = c.body;
    reply.length = c.length;
    fake_->Set(kURL, reply);
    auto options = Options();
    std::ofstream(options.Destination) << "previous";
    // The digest is that of the whole body sent, even in the rows to be refused. A mismatch of
    // hashes can therefore not be the cause: only the size check can refuse them.
    options.Expected = ExpectedFile{"bin/tool", Sha256Hex(c.body), c.size};
    auto result = Download(options);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_TRUE(ReadText(options.Destination) == c.body);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "unable to verify downloaded file: " + c.error);
      EXPECT_TRUE(result.error().Is(Error::Kind::kVerification));
      EXPECT_EQ(ReadText(options.Destination), "previous");
    }
    EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("tool"));
  }
}

// Here the body fails before its first byte, so no meter line has been drawn and none may be
// ended. The short body above is the opposite case, where the newline is required.
TEST_F(DownloadFileTest, ReadFailureBeforeAnyByteAddsNoEmptyLine) {
  FakeReply reply;
  reply.read_error = Error("context canceled");
  fake_->Set(kURL, reply);
  auto result = Download(Options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unable to save downloaded file: context canceled");
  EXPECT_EQ(out_.text(), "Downloading from " + std::string(kURL) + "\n");
}

// The rows fail at successive stages: creating the temporary file in a directory that does not
// exist, a pattern that would put it elsewhere, and the final rename onto a directory.
TEST_F(DownloadFileTest, FileSystemFailuresInTheirOrder) {
  fake_->Set(kURL, FakeReply{});
  struct Case {
    std::string name;
    std::string destination;
    std::string pattern;
    std::string error;  // regex
  } cases[] = {
      {"missing directory", dir_.path() + "/absent/tool", "",
       "unable to create temp installer file: open " + dir_.path() +
           "/absent/\\.brinkvale-download-[a-z0-9]+: no such file or directory"},
      {"pattern leaving the directory", dir_.path() + "/tool", "../.x-*",
       "unable to create temp installer file: pattern \"\\.\\./\\.x-\\*\" contains a path separator"},
      {"directory at the destination", dir_.path() + "/taken", ".custom-*",
       "unable to install downloaded file to " + dir_.path() + "/taken: rename " + dir_.path() +
           "/\\.custom-[a-z0-9]+ " + dir_.path() + "/taken: is a directory"},
  };
  // An existing directory makes the last row's rename fail with "is a directory", after the body
  // has been fetched and written. That row thus also checks that a finished temporary file is
  // removed.
  ASSERT_TRUE(MkdirAll(dir_.path() + "/taken"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFileOptions options;
    options.URL = kURL;
    options.Destination = c.destination;
    options.TempPattern = c.pattern;
    auto result = Download(options);
    ASSERT_FALSE(result);
    // The whole message must match, not just a part of it. A pattern is needed because the
    // temporary file's name has a random ending.
    EXPECT_THAT(result.error().message(), MatchesRegex(c.error));
    // Finding "taken" alone also shows that the missing "absent" directory was not created on the
    // way.
    EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("taken"));
  }
}

TEST_F(DownloadFileTest, AFailedDirectoryFlushLeavesNothingInPlace) {
  FakeReply reply;
  reply.body = "new";
  fake_->Set(kURL, reply);
  // Makes opening a directory fail, which happens only once the rename has put the new file in
  // place. The outcome is returned as text, so "installed" would show up in the comparison below
  // if the error were lost.
  const std::string text = test::RunWithSyscallFault(test::SyscallFault::kOpenDirectoryFlag, [&] {
    auto result = Download(Options());
    return result ? std::string("installed") : result.error().message();
  });
  EXPECT_EQ(text, "unable to install downloaded file to " + dir_.path() + "/tool: open " + dir_.path() +
                      ": input/output error");
  // ElementsAre without arguments matches only an empty list: the renamed file must have been
  // taken away again, not just the temporary one.
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre());
}

// The first URL has a space in its host, the second a percent sign not followed by two hex digits.
// Neither can be parsed, so the announcement has no escaped form to print and shows the text as
// given.
TEST_F(DownloadFileTest, UnparsableURLFailsBeforeAnyRequestButIsAnnounced) {
  for (std::string url : {"http://exa mple/x", "https://releases.example/100%.txt"}) {
    SCOPED_TRACE(url);
    out_.clear();
    auto options = Options();
    options.URL = url;
    auto result = Download(options);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), StartsWith("unable to create download request: parse \"" + url + "\": "));
    EXPECT_EQ(out_.text(), "Downloading from " + url + "\n");
    EXPECT_TRUE(fake_->requests().empty());
  }
}

// A space in the path, unlike one in the host, is accepted and escaped. The fake is keyed by the
// escaped form, so sending the raw text would find no reply.
TEST_F(DownloadFileTest, RequestsTheParsedURL) {
  fake_->Set("https://releases.example/a%20b", FakeReply{});
  auto options = Options();
  options.URL = "https://releases.example/a b";
  auto result = Download(options);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(fake_->requests(), ::testing::ElementsAre("https://releases.example/a%20b"));
}

TEST_F(DownloadFileTest, BareFileNameLandsInTheCurrentDirectory) {
  fake_->Set(kURL, FakeReply{});
  // The destination "bare" has no directory part, so both it and its temporary file belong in the
  // working directory. Moving into dir_ keeps them where the listing can see them.
  test::ScopedChdir cwd(dir_.path());
  auto options = Options();
  options.Destination = "bare";
  auto result = Download(options);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("bare"));
}

// The real client against scripted faults.
class DownloadFileFaultTest : public ::testing::Test {
 protected:
  // Takes a context, which the cancellation test needs. No client is filled in here, so a null one
  // reaches DownloadFile as it is.
  ErrorOr<void> Download(DownloadFileOptions options, const Context& ctx = Context()) {
    ScopedStdoutRedirect redirect(out_);
    return DownloadFile(ctx, std::move(options));
  }
  DownloadFileOptions Options(std::shared_ptr<http::Client> client, std::string url) {
    DownloadFileOptions options;
    options.Client = std::move(client);
    options.URL = std::move(url);
    options.Destination = dest_.path() + "/tool";
    return options;
  }

  TempDir dest_;
  StringWriter out_;
};

// The real client against a real nginx.
class DownloadFileServerTest : public DownloadFileFaultTest {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so the tests can use server_
  // without checking it for null.
  void SetUp() override {
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The length of
    // 2 MiB + 3 keeps the end of the body off any even buffer boundary.
    std::mt19937 gen(7);
    content_.resize(2 * 1024 * 1024 + 3);
    for (auto& c : content_) c = static_cast<char>(gen());
    ASSERT_TRUE(MkdirAll(root_.path() + "/releases/bin"));
    std::ofstream(root_.path() + "/releases/bin/tool", std::ios::binary) << content_;
    auto server = ReleaseServer::Start(root_.path());
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  TempDir root_;
  std::string content_;
  // Declared last and so destroyed first: the server is gone before the directory it serves from
  // is removed.
  std::unique_ptr<ReleaseServer> server_;
};

TEST_F(DownloadFileServerTest, FetchesOverVerifiedTls) {
  // The client is given the server's own CA file, so the certificate is really verified and not
  // skipped.
  auto client = http::NewClientForTesting(60s, server_->ca_file());
  ASSERT_TRUE(Download(Options(client, server_->url("/releases/bin/tool"))));
  EXPECT_TRUE(ReadText(dest_.path() + "/tool") == content_);
  // Must come before the second download: out_ is not cleared in between, and the pattern is tied
  // to the end of the text.
  EXPECT_THAT(out_.text(), ContainsRegex("  100/100%  2\\.0 MB/2\\.0 MB  [0-9.]+ [KMGTP]?B/s\n$"));

  auto missing = Download(Options(client, server_->url("/releases/bin/none")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unable to download file: 404 Not Found");
}

TEST_F(DownloadFileServerTest, RefusesAServerTheSystemDoesNotTrust) {
  // An ordinary client knows nothing of the test CA, so the handshake fails before any response
  // and no temporary file is made.
  auto result = Download(Options(http::NewClient(60s), server_->url("/releases/bin/tool")));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(),
              StartsWith("unable to download file: GET " + server_->url("/releases/bin/tool")));
  // Only the one word is checked, since the rest of the message is worded by the TLS library.
  EXPECT_THAT(result.error().message(), HasSubstr("certificate"));
  EXPECT_TRUE(Names(dest_.path()).empty());
}

TEST_F(DownloadFileFaultTest, CancellingMidBodyEndsPromptly) {
  auto server = FaultServer::Start(FaultServer::Transport::kHttp, [](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nbegun", Reply::Then::kStall};
  });
  ASSERT_TRUE(server);
  CancelScope scope;
  // The pause gives the response time to arrive, so the cancellation falls within the body. Before
  // the response, the error would begin "unable to download file" instead.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    scope.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto result = Download(Options(http::NewClient(60s), (*server)->url("/tool")), scope.context());
  // Joined before the first assertion: ASSERT_FALSE returns on failure, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unable to save downloaded file: context canceled");
  // Far below the client's 60 s limit, so a pass shows that the cancellation ended the transfer
  // and not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Names(dest_.path()).empty());
}

// "ten bytes." is 10 of the 50 announced, hence 40 remaining. The stall differs in its opening
// words: running out of time is reported as a failed download even when the body has begun.
TEST_F(DownloadFileFaultTest, TransportFaultsFailTheCopy) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;  // regex
  } cases[] = {
      {"short body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nten bytes.", Reply::Then::kClose},
       "unable to save downloaded file: GET http://127.0.0.1:[0-9]+/tool: transfer closed with 40 bytes "
       "remaining to read"},
      {"reset",
       {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nten bytes.", Reply::Then::kReset},
       "unable to save downloaded file: GET http://127.0.0.1:[0-9]+/tool: Recv failure: Connection reset by peer"},
      {"stall past the client timeout",
       {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nten", Reply::Then::kStall},
       "unable to download file: GET http://127.0.0.1:[0-9]+/tool: timed out after 0\\.7 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = FaultServer::Start(FaultServer::Transport::kHttp, [&](const std::string&) { return c.reply; });
    ASSERT_TRUE(server);
    std::ofstream(dest_.path() + "/tool") << "previous";
    // The 700 ms limit is what ends the stalled row and appears there as "0.7 s". The other two
    // rows end sooner, when the server closes or resets the connection.
    auto result = Download(Options(http::NewClientForTesting(700ms, ""), (*server)->url("/tool")));
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), MatchesRegex(c.error));
    EXPECT_EQ(ReadText(dest_.path() + "/tool"), "previous");
    EXPECT_THAT(Names(dest_.path()), ::testing::ElementsAre("tool"));
  }
}

TEST_F(DownloadFileFaultTest, WithoutAClientUsesADefaultOne) {
  auto server =
      FaultServer::Start(FaultServer::Transport::kHttp, [](const std::string&) { return Respond("200 OK", "plain"); });
  ASSERT_TRUE(server);
  ASSERT_TRUE(Download(Options(nullptr, (*server)->url("/tool"))));
  EXPECT_EQ(ReadText(dest_.path() + "/tool"), "plain");
}

// What a response sends outside its body (status lines, header fields, 1xx
// responses, trailers) is bounded as a whole: a server that sends such
// lines without end fails the request at once, at a bounded peak memory,
// and leaves no file; real headers near the bound, from nginx, pass. Each
// row runs in a child, whose peak memory is its own.
TEST(DownloadFileHeaderBoundTest, HeaderBytesAreBoundedOverTheWholeResponse) {
  TempDir root;
  ASSERT_TRUE(MkdirAll(root.path() + "/releases/bin"));
  test::WriteText(root.path() + "/releases/bin/tool", "tool");
  // 32 fields of 3,000 bytes: 96,000 bytes of headers, near the 128 KiB
  // that libcurl itself takes over HTTP/2.
  std::string padded = "location = /releases/bin/tool {";
  // The fields are numbered so that each has a name of its own. They go inside the location block
  // opened above, which is closed when the server is started.
  for (int i = 0; i < 32; ++i) padded += fmt::format(" add_header X-Pad-{} {};", i, std::string(3000, 'p'));
  auto nginx = ReleaseServer::Start(root.path(), padded + " }");
  ASSERT_TRUE(nginx) << nginx.error().message();
  // One line is 11 + 1000 + 2 = 1013 bytes, so about 304 of them pass the bound of 307200.
  const std::string trailer = "X-Trailer: " + std::string(1000, 't') + "\r\n";
  struct Row {
    std::string name;
    std::optional<Reply> fault;  // absent: nginx
    std::string error;           // "{url}" for the URL; empty: placed
  } rows[] = {
      {"nginx, 96,000 bytes of headers", std::nullopt, ""},
      // Whether the client has returned the response when the trailers
      // pass the bound depends on how the bytes arrive: "unable to download
      // file" before, "unable to save downloaded file" after.
      {"trailers without end after an empty chunked body",
       Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", Reply::Then::kEndless, trailer},
       "unable to {download|save downloaded} file: GET {url}: more than 307200 bytes of response headers"},
      {"trailers without end after a body",
       Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ntool\r\n0\r\n", Reply::Then::kEndless, trailer},
       "unable to save downloaded file: GET {url}: more than 307200 bytes of response headers"},
      {"interim responses without end",
       Reply{"", Reply::Then::kEndless, "HTTP/1.1 103 Early Hints\r\nLink: </site.css>; rel=preload\r\n\r\n"},
       "unable to download file: GET {url}: more than 307200 bytes of response headers"},
      {"a header block without end", Reply{"HTTP/1.1 200 OK\r\n", Reply::Then::kEndless, trailer},
       "unable to download file: GET {url}: more than 307200 bytes of response headers"},
  };
  // A child that does nothing still has a peak of its own. Subtracting it leaves the memory used
  // by the download itself.
  const long baseline = test::RunInChild([] { return std::string(); }, test::Apart::kForPeakMemory).peak_kib;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared outside the branch so that the server lives until the row's child has finished.
    std::unique_ptr<FaultServer> fault;
    std::string url = (*nginx)->url("/releases/bin/tool");
    std::string ca_file = (*nginx)->ca_file();
    if (row.fault) {
      auto started = FaultServer::Start(FaultServer::Transport::kHttp, [&](const std::string&) { return *row.fault; });
      ASSERT_TRUE(started) << started.error().message();
      fault = *std::move(started);
      url = fault->url("/tool");
      ca_file.clear();
    }
    TempDir dest;
    test::ChildRun run = test::RunInChild(
        [&] {
          StringWriter out;
          ScopedStdoutRedirect redirect(out);
          DownloadFileOptions options;
          // The 20 s limit is a backstop. If the bound did not stop an endless answer, the run
          // would end in a timeout, whose text matches no row.
          options.Client = http::NewClientForTesting(20s, ca_file);
          options.URL = url;
          options.Destination = dest.path() + "/tool";
          ErrorOr<void> result = DownloadFile(Context(), std::move(options));
          return result ? std::string() : result.error().message();
        },
        test::Apart::kForPeakMemory);
    // Sanitizers add large overheads of their own, so the limit of 16 MiB means something only in
    // a plain build.
    if (!test::kSanitized) {
      EXPECT_LT(run.peak_kib - baseline, 16 * 1024) << "KiB above the parent";
    }
    if (row.error.empty()) {
      EXPECT_EQ(run.text, "");
      EXPECT_EQ(ReadText(dest.path() + "/tool"), "tool");
      continue;
    }
    std::string error = row.error;
    // Every row that reaches this line must contain "{url}": for a missing marker find returns
    // npos, and replace then throws.
    error.replace(error.find("{url}"), 5, url);
    if (size_t either = error.find("{download|save downloaded}"); either != std::string::npos) {
      // Copied first because replace changes the string in place, and each wording needs an
      // unfilled one. The marker, braces included, is 26 characters long.
      std::string saving = error;
      EXPECT_THAT(run.text, ::testing::AnyOf(error.replace(either, 26, "download"),
                                             saving.replace(either, 26, "save downloaded")));
    } else {
      EXPECT_EQ(run.text, error);
    }
    EXPECT_TRUE(Names(dest.path()).empty()) << "nothing placed, no temporary left";
  }
}

}  // namespace
}  // namespace brinkvale::download
