/*
 * Fetches a URL and gathers the response body in memory, checking the size limit against the
 * announced length first and then against the bytes as they arrive. Failures before the body and
 * failures while reading it get separate prefixes from the caller.
 */
#include "network/download/document.h"

#include <array>

#include <fmt/format.h>

#include "base/printable.h"

namespace brinkvale::download {
namespace {

// The whole body of response, failing with "<what> larger than <limit>
// bytes" as soon as it announces or delivers more.
ErrorOr<std::string> ReadBody(http::Response& response, size_t limit, std::string_view what) {
  auto too_large = [&] { return Fail(fmt::format("{} larger than {} bytes", what, limit)); };
  // Compared as signed, so a negative length, meaning unknown, passes here and is left to the
  // check in the loop.
  if (response.content_length() > static_cast<int64_t>(limit)) return too_large();
  std::string body;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    ErrorOr<size_t> n = response.Read(buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) return body;
    // Checked before appending, so body never grows past limit; exactly limit bytes are accepted.
    if (body.size() + *n > limit) return too_large();
    body.append(buffer.data(), *n);
  }
}

}  // namespace

ErrorOr<Document> FetchDocument(const Context& ctx, http::Client& client, const std::string& url, size_t limit,
                                std::string_view what, const FetchWording& wording) {
  ErrorOr<std::unique_ptr<http::Response>> response = client.Get(ctx, url);
  if (!response) return Wrap(wording.request, response.error());
  if ((*response)->status_code() != 200) {
    return Fail(fmt::format("{}: {}", wording.request, Printable((*response)->status())));
  }
  ErrorOr<std::string> body = ReadBody(**response, limit, what);
  if (!body) return Wrap(wording.read, body.error());
  return Document{*std::move(body), (*response)->url()};
}

}  // namespace brinkvale::download
