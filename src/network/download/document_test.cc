/*
 * Runs the fetch against a fake client with canned replies, all under a limit of 8 bytes, and
 * checks both the accepted document and the full text of each failure.
 */
#include "network/download/document.h"

#include <gtest/gtest.h>

#include "testing/fake_http_client.h"

namespace brinkvale::download {
namespace {

constexpr char kURL[] = "https://releases.test/releases/SHA256SUMS";
const FetchWording kWording{"unable to fetch it", "unable to read it"};

// The body is exactly 8 bytes, the largest that passes. The reply's URL differs from the requested
// one, to show that the document carries the URL that answered.
TEST(FetchDocumentTest, ReadsTheWholeBodyUpToItsLimit) {
  test::FakeClient client;
  test::FakeReply reply;
  reply.body = "12345678";
  reply.url = "https://releases.test/moved/SHA256SUMS";
  client.Set(kURL, reply);

  ErrorOr<Document> document = FetchDocument(Context(), client, kURL, 8, "manifest", kWording);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->Body, "12345678");
  EXPECT_EQ(document->URL, "https://releases.test/moved/SHA256SUMS");
}

TEST(FetchDocumentTest, FailsInTheCallersWords) {
  test::FakeReply refused;
  refused.get_error = Error("connection refused");
  test::FakeReply cut;
  // Some bytes arrive before the error, and the partial body must not be returned as a document.
  cut.body = "1234";
  cut.read_error = Error("unexpected end of body");
  test::FakeReply announced;  // the length alone is refused, before any byte
  announced.body = "1234";
  // The body itself would fit, so only the announced 9 can cause the failure.
  announced.length = 9;
  test::FakeReply unannounced;  // refused once the bytes go past the limit
  unannounced.body = "123456789";
  // With no known length the first check passes, and the ninth byte has to be caught while
  // reading.
  unannounced.length = -1;
  // The raw escape byte in the status must come out as the visible text \x1b in the error.
  test::FakeReply server_text = test::WithStatus(403, "403 \x1b[2JForbidden");
  struct Case {
    const char* name;
    test::FakeReply reply;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"refused", refused, "unable to fetch it: connection refused"},
           {"missing", test::WithStatus(404, "404 Not Found"), "unable to fetch it: 404 Not Found"},
           {"server text", server_text, "unable to fetch it: 403 \\x1b[2JForbidden"},
           {"cut", cut, "unable to read it: unexpected end of body"},
           {"announced", announced, "unable to read it: manifest larger than 8 bytes"},
           {"unannounced", unannounced, "unable to read it: manifest larger than 8 bytes"},
       }) {
    test::FakeClient client;
    client.Set(kURL, c.reply);
    ErrorOr<Document> document = FetchDocument(Context(), client, kURL, 8, "manifest", kWording);
    ASSERT_FALSE(document) << c.name;
    EXPECT_EQ(document.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace brinkvale::download
