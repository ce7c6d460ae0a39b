#include "network/http/curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/printable.h"
#include "base/url.h"
#include "network/http/redirect.h"
#include "network/http/trust_store.h"

namespace brinkvale::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
// What is read of a redirect's body, to keep its connection for the next
// hop; a longer body is dropped with its connection. Real servers send a
// page of a few hundred bytes.
constexpr size_t kRedirectBodyCap = 64 * 1024;
constexpr long kBufferSize = 128 * 1024;
// What one response may send outside its body: the status line and header
// fields of its 1xx responses, of itself and the trailers after a chunked
// body, together; libcurl allows a header block as much. Past it the
// request fails, so that a server cannot grow the header store (which keeps
// every line, trailers included) for the whole time limit.
constexpr size_t kMaxHeaderBytes = 300 * 1024;
// Our own check of the whole-request limit backs up curl's, which normally
// fires first and words the error.
constexpr auto kDeadlineGrace = std::chrono::milliseconds(100);
// Longest single wait; curl's own timers usually wake us sooner.
constexpr auto kMaxPollWait = std::chrono::milliseconds(1000);

// The standard reason phrase of a status code ("Not Found"), or "" if none.
std::string_view StatusPhrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The status text of a response whose code libcurl read as code: the code and
// the reason phrase of its status line ("HTTP/1.1 404 Not Found"), printable as
// it comes from the server, or the standard phrase when the line carries none
// (HTTP/2 never does) or does not hold that code after its version.
std::string StatusText(int code, std::string_view status_line) {
  const std::string digits = fmt::format("{:03d}", code);
  std::string reason;
  if (size_t space = status_line.find(' '); space != std::string_view::npos) {
    std::string_view rest = status_line.substr(space + 1);
    if (rest.starts_with(digits)) reason = Printable(Trim(rest.substr(digits.size())));
  }
  std::string_view phrase = reason.empty() ? StatusPhrase(code) : std::string_view(reason);
  return phrase.empty() ? std::to_string(code) : fmt::format("{} {}", code, phrase);
}

// Refuses what is not an http or https URL with a host. Left to itself, curl
// would guess "http" for a URL without a scheme ("host/x", "//host/x") and
// read "http:/host/x" as "http://host/x", sending the request to a place the
// caller never named.
ErrorOr<void> CheckRequestURL(const std::string& text) {
  if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")) return {};
  ErrorOr<url::URL> parsed = url::Parse(text);
  const std::string scheme = parsed ? parsed->Scheme : std::string();
  if (scheme == "http" || scheme == "https") return Fail(fmt::format("GET {}: no host in request URL", text));
  return Fail(fmt::format("GET {}: unsupported protocol scheme {:?}", text, scheme));
}

// What the final response of a hop said, as libcurl read it: taken once its
// headers are complete, whatever body follows.
struct Head {
  int code = 0;
  std::string status;                   // code and reason phrase
  int64_t content_length = -1;          // -1 when the body is not framed by a length
  std::optional<std::string> location;  // the first Location

  // A redirect this client follows: the codes that keep a GET a GET.
  bool Redirect() const {
    return location && !location->empty() && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
  }
};

// One easy handle inside its own multi handle: the multi handle's connection
// cache keeps the connection (and TLS session) alive between requests. At
// most one request runs at a time; a new Get closes the previous body.
class Session {
 public:
  explicit Session(CurlClientOptions options) : options_(std::move(options)) {
    GlobalInit();
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    Configure();
  }
  ~Session() {
    Abort();
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts a request and waits for the final response's headers.
  ErrorOr<uint64_t> Start(const Context& ctx, const std::string& url);
  ErrorOr<size_t> Read(uint64_t generation, std::span<char> buffer);
  void Close(uint64_t generation) {
    if (generation == generation_) Abort();
  }
  const Head& head() const { return head_; }
  // The URL of the hop that sent the final response.
  const std::string& hop_url() const { return hop_url_; }

 private:
  void Configure();
  // Sends one hop of the request to url and waits for its headers.
  ErrorOr<void> Hop(const std::string& url, RedirectSchemes schemes);
  // Ends the current hop: what is left of its body is read and dropped up
  // to kRedirectBodyCap, and a longer body ends the transfer with its
  // connection.
  void DiscardBody();
  template <typename Done>
  ErrorOr<void> Pump(Done done);
  // Fails once the context has ended or the whole-request time is up.
  ErrorOr<void> Expired() const;
  void Abort();
  Error TransferError(CURLcode code) const;
  // Takes the final response's status and fields from what libcurl read.
  void TakeHead();

  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnBody(char* data, size_t size, size_t n, void* self);

  CurlClientOptions options_;
  bool trusted_ = false;  // a trust store was found for verifying servers
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  // The first option that could not be set: every request then fails
  // rather than run without it.
  std::optional<Error> setup_error_;

  // The request in flight.
  uint64_t generation_ = 0;
  bool attached_ = false;  // easy_ is in multi_
  std::string url_;        // as the caller asked, for error texts
  std::string hop_url_;    // the hop being fetched
  Context ctx_;
  Clock::time_point deadline_;
  Head head_;
  bool headers_done_ = false;     // head_ holds the final response's
  size_t response_lines_ = 0;     // header lines of the response being received
  size_t header_bytes_ = 0;       // every header and trailer line of this hop
  bool header_overflow_ = false;  // header_bytes_ passed kMaxHeaderBytes
  std::string status_line_;       // its first

  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<Error> failure_;  // set when we ended the transfer ourselves

  // The caller's buffer during Read, and what did not fit into it.
  std::span<char> target_;
  size_t filled_ = 0;
  std::string spill_;
  size_t spill_at_ = 0;
  bool paused_ = false;
  // While a redirect's body is dropped: OnBody counts it instead.
  bool discarding_ = false;
  size_t discarded_ = 0;
};

// The value of the upper-case variable, or of the lower-case one when the
// upper-case one is unset or empty; "" when neither is set.
std::string ProxyVariable(const char* upper, const char* lower) {
  const char* value = upper != nullptr ? std::getenv(upper) : nullptr;
  if (value == nullptr || *value == '\0') value = std::getenv(lower);
  return value != nullptr ? value : "";
}

// The proxy for one hop, chosen by its scheme alone: HTTP_PROXY for http
// and HTTPS_PROXY for https, lower-case names when the upper-case one is
// unset; an empty variable counts as unset. HTTP_PROXY is not trusted
// under CGI (REQUEST_METHOD set), where a client's "Proxy:" header arrives
// as that variable. No other variable (ALL_PROXY included) is read.
std::string ProxyFor(std::string_view url) {
  if (StartsWithNoCase(url, "https://")) return ProxyVariable("HTTPS_PROXY", "https_proxy");
  const bool cgi = std::getenv("REQUEST_METHOD") != nullptr;
  return ProxyVariable(cgi ? nullptr : "HTTP_PROXY", "http_proxy");
}

// An option curl refused, whether set once for the session or for a hop.
Error ConfigureError(std::string_view option, CURLcode code) {
  return Error(fmt::format("unable to configure the HTTP client: {}: {}", option, curl_easy_strerror(code)));
}

void Session::Configure() {
  auto must = [this](CURLcode code, std::string_view option) {
    if (code != CURLE_OK && !setup_error_) setup_error_ = ConfigureError(option, code);
  };
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  must(curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Session::OnHeader), "header callback");
  must(curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this), "header callback");
  must(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Session::OnBody), "body callback");
  must(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this), "body callback");
  // Redirects are followed here, hop by hop, so that each hop gets the
  // proxy of its own scheme.
  must(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
  must(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, "brinkvale-installer");
  must(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L), "certificate verification");
  must(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L), "certificate verification");
  must(curl_easy_setopt(easy_, CURLOPT_PROXY_SSL_VERIFYPEER, 1L), "proxy certificate verification");
  must(curl_easy_setopt(easy_, CURLOPT_PROXY_SSL_VERIFYHOST, 2L), "proxy certificate verification");
  // The same authorities verify the server and an HTTPS proxy. Left unset,
  // curl would fall back to locations built into it.
  std::optional<TrustStore> store = options_.CAFile.empty() ? FindTrustStore() : TrustStore{options_.CAFile, {}};
  trusted_ = store.has_value();
  if (store) {
    const char* bundle = store->bundle.empty() ? nullptr : store->bundle.c_str();
    const char* directory = store->directory.empty() ? nullptr : store->directory.c_str();
    must(curl_easy_setopt(easy_, CURLOPT_CAINFO, bundle), "CA bundle");
    must(curl_easy_setopt(easy_, CURLOPT_CAPATH, directory), "CA directory");
    must(curl_easy_setopt(easy_, CURLOPT_PROXY_CAINFO, bundle), "CA bundle");
    must(curl_easy_setopt(easy_, CURLOPT_PROXY_CAPATH, directory), "CA directory");
  }
}

ErrorOr<uint64_t> Session::Start(const Context& ctx, const std::string& url) {
  Abort();
  ++generation_;
  url_ = url;
  ctx_ = ctx;
  failure_.reset();
  if (easy_ == nullptr || multi_ == nullptr) return Fail("unable to initialise the HTTP client");
  if (setup_error_) return Fail(*setup_error_);
  if (auto err = ctx.Err()) return Fail(*err);
  if (auto checked = CheckRequestURL(url); !checked) return Fail(checked.error());
  deadline_ = Clock::now() + options_.Timeout + kDeadlineGrace;

  // Once on HTTPS, a redirect may not drop to plain HTTP.
  const RedirectSchemes schemes =
      StartsWithNoCase(url, "https://") ? RedirectSchemes::kHttpsOnly : RedirectSchemes::kHttpOrHttps;
  std::string hop = url;
  for (long redirects = 0;; ++redirects) {
    if (auto sent = Hop(hop, schemes); !sent) {
      Abort();
      return Fail(sent.error());
    }
    if (finished_ && result_ != CURLE_OK) return Fail(TransferError(result_));
    if (!head_.Redirect()) return generation_;
    DiscardBody();
    if (redirects == kMaxRedirects) {
      return Fail(fmt::format("GET {}: Maximum ({}) redirects followed", url_, kMaxRedirects));
    }
    ErrorOr<std::string> next = RedirectTarget(hop, *head_.location, schemes);
    if (!next) return Fail(fmt::format("GET {}: {}", url_, next.error().message()));
    hop = *std::move(next);
  }
}

void Session::DiscardBody() {
  if (!finished_) {
    discarding_ = true;
    discarded_ = 0;
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may hand over the held chunk at once
    }
    // A failure here (time up, context ended) shows at the next hop.
    (void)Pump([this] { return discarded_ > kRedirectBodyCap; });
    discarding_ = false;
  }
  Abort();
}

ErrorOr<void> Session::Hop(const std::string& url, RedirectSchemes schemes) {
  head_ = Head();
  headers_done_ = false;
  response_lines_ = 0;
  header_bytes_ = 0;
  header_overflow_ = false;
  status_line_.clear();
  finished_ = false;
  result_ = CURLE_OK;
  spill_.clear();
  spill_at_ = 0;
  paused_ = false;
  target_ = {};
  filled_ = 0;
  errbuf_[0] = '\0';
  // Without authorities curl could only fail the handshake with an opaque
  // verification error; say what the system lacks instead.
  if (!trusted_ && StartsWithNoCase(url, "https://")) return Fail(fmt::format("GET {}: {}", url_, kNoTrustStore));
  hop_url_ = url;
  const std::string proxy = ProxyFor(url);
  const std::string no_proxy = ProxyVariable("NO_PROXY", "no_proxy");
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - kDeadlineGrace - Clock::now());
  for (auto [code, option] : {
           std::pair{curl_easy_setopt(easy_, CURLOPT_URL, hop_url_.c_str()), "URL"},
           std::pair{curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR,
                                      schemes == RedirectSchemes::kHttpsOnly ? "https" : "http,https"),
                     "protocols"},
           // "" is no proxy at all, and keeps curl from reading the
           // environment on its own.
           std::pair{curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str()), "proxy"},
           std::pair{curl_easy_setopt(easy_, CURLOPT_NOPROXY, no_proxy.c_str()), "proxy exclusions"},
           std::pair{curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1))),
                     "timeout"},
       }) {
    if (code != CURLE_OK) return Fail(ConfigureError(option, code));
  }
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Fail("unable to start the HTTP request");
  attached_ = true;
  auto pumped = Pump([this] { return headers_done_ || finished_; });
  // A transfer that ended well before any header callback saw the end of its
  // headers still answers with what libcurl read, never with an empty head.
  if (pumped && finished_ && result_ == CURLE_OK && !headers_done_) TakeHead();
  return pumped;
}

ErrorOr<size_t> Session::Read(uint64_t generation, std::span<char> buffer) {
  if (generation != generation_) return Fail("read on a closed response body");
  if (failure_) return Fail(*failure_);
  if (!finished_) {
    // An ended context stops the body even while data keeps arriving.
    if (auto err = Expired(); !err) {
      Abort();
      failure_ = err.error();
      return Fail(err.error());
    }
  }
  if (buffer.empty()) return 0;
  if (spill_at_ < spill_.size()) {
    size_t n = std::min(buffer.size(), spill_.size() - spill_at_);
    std::memcpy(buffer.data(), spill_.data() + spill_at_, n);
    spill_at_ += n;
    return n;
  }
  spill_.clear();
  spill_at_ = 0;
  if (!finished_) {
    target_ = buffer;
    filled_ = 0;
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver into target_ at once
    }
    auto pumped = Pump([this] { return filled_ > 0 || finished_; });
    target_ = {};
    if (!pumped) {
      Abort();
      failure_ = pumped.error();
      return Fail(pumped.error());
    }
    if (filled_ > 0) return filled_;
  }
  if (result_ != CURLE_OK) return Fail(TransferError(result_));
  return 0;
}

// Drives the transfer until done() holds, the transfer ends, the context
// ends or the whole-request time runs out.
template <typename Done>
ErrorOr<void> Session::Pump(Done done) {
  while (true) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        finished_ = true;
        result_ = msg->data.result;
        curl_multi_remove_handle(multi_, easy_);
        attached_ = false;
      }
    }
    if (done() || finished_) return {};
    if (auto alive = Expired(); !alive) return alive;
    auto wait = std::min<Clock::duration>(deadline_ - Clock::now(), kMaxPollWait);
    if (auto remaining = ctx_.Remaining()) wait = std::min(wait, *remaining);
    int wait_ms = std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    curl_waitfd cancel{};
    cancel.fd = ctx_.CancelFd();
    cancel.events = CURL_WAIT_POLLIN;
    curl_multi_poll(multi_, cancel.fd >= 0 ? &cancel : nullptr, cancel.fd >= 0 ? 1 : 0, wait_ms, nullptr);
  }
}

// "GET <url>: timed out after <limit> s", whether curl or the deadline
// noticed first: the limit is the whole request's, in seconds ("0.7" for a
// test's 700 ms).
Error TimedOut(const std::string& url, std::chrono::milliseconds limit, int code) {
  const auto ms = limit.count();
  const std::string seconds = ms % 1000 == 0 ? fmt::format("{}", ms / 1000) : fmt::format("{:g}", ms / 1000.0);
  return Error::OfKind(Error::Kind::kTimeout, code, fmt::format("GET {}: timed out after {} s", url, seconds));
}

ErrorOr<void> Session::Expired() const {
  if (auto err = ctx_.Err()) return Fail(*err);
  if (Clock::now() >= deadline_) return Fail(TimedOut(url_, options_.Timeout, 0));
  return {};
}

void Session::Abort() {
  if (attached_) {
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
  }
  finished_ = true;
  target_ = {};
}

Error Session::TransferError(CURLcode code) const {
  if (header_overflow_)
    return Error(fmt::format("GET {}: more than {} bytes of response headers", url_, kMaxHeaderBytes));
  if (code == CURLE_OPERATION_TIMEDOUT) return TimedOut(url_, options_.Timeout, code);
  std::string detail = errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(code);
  return Error(fmt::format("GET {}: {}", url_, Printable(detail)));
}

void Session::TakeHead() {
  headers_done_ = true;
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  // -1 for a body framed otherwise (chunked, or until the connection closes),
  // whatever Content-Length the server also sent.
  curl_off_t length = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  head_.code = static_cast<int>(code);
  head_.status = StatusText(head_.code, status_line_);
  head_.content_length = length >= 0 ? length : -1;
  // The first Location, as libcurl stored it. One whose own line was empty,
  // its value folded onto the next, comes back with a leading blank: libcurl's
  // own redirect handling reads the first line only and follows none there,
  // and neither does this client.
  curl_header* location = nullptr;
  if (curl_easy_header(easy_, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
      !std::isspace(static_cast<unsigned char>(location->value[0]))) {
    head_.location = location->value;
  }
}

// libcurl hands over each response's header lines in its own order: the status
// line first, then the fields (which it stores, and which are read back from
// it, never from these lines), then the line it takes for the end of the
// headers: one with a CR or LF first. After a 1xx response another follows,
// and after a chunked body its trailers. Every line counts against
// kMaxHeaderBytes; returning short of a line's size ends the transfer.
size_t Session::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* session = static_cast<Session*>(self);
  const std::string_view line(data, size * n);
  session->header_bytes_ += line.size();
  if (session->header_bytes_ > kMaxHeaderBytes) {
    session->header_overflow_ = true;
    return 0;
  }
  if (session->headers_done_ || line.empty()) return line.size();  // trailers of a chunked body
  if (session->response_lines_++ == 0) {
    session->status_line_ = line;
  } else if (line.front() == '\r' || line.front() == '\n') {
    long code = 0;
    curl_easy_getinfo(session->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code / 100 == 1) {
      session->response_lines_ = 0;
    } else {
      session->TakeHead();
    }
  }
  return line.size();
}

size_t Session::OnBody(char* data, size_t size, size_t n, void* self) {
  auto* session = static_cast<Session*>(self);
  const size_t total = size * n;
  if (!session->headers_done_) session->TakeHead();
  if (session->discarding_) {
    session->discarded_ += total;
    return total;
  }
  size_t room = session->target_.size() > session->filled_ ? session->target_.size() - session->filled_ : 0;
  if (room == 0) {
    // The caller's buffer is full: curl keeps this chunk until the next Read.
    session->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t take = std::min(room, total);
  std::memcpy(session->target_.data() + session->filled_, data, take);
  session->filled_ += take;
  if (take < total) {
    // At most one chunk spills over; the next callback pauses.
    session->spill_.assign(data + take, total - take);
    session->spill_at_ = 0;
    session->target_ = session->target_.first(session->filled_);
  }
  return total;
}

class CurlResponse : public Response {
 public:
  CurlResponse(std::shared_ptr<Session> session, uint64_t generation)
      : Response(session->head().code, session->head().status, session->head().content_length, session->hop_url()),
        session_(std::move(session)),
        generation_(generation) {}
  ~CurlResponse() override { session_->Close(generation_); }

  ErrorOr<size_t> Read(std::span<char> buffer) override { return session_->Read(generation_, buffer); }

 private:
  std::shared_ptr<Session> session_;
  uint64_t generation_;
};

class CurlClient : public Client {
 public:
  explicit CurlClient(CurlClientOptions options) : session_(std::make_shared<Session>(std::move(options))) {}

  ErrorOr<std::unique_ptr<Response>> Get(const Context& ctx, const std::string& url) override {
    auto generation = session_->Start(ctx, url);
    if (!generation) return Fail(generation.error());
    return std::make_unique<CurlResponse>(session_, *generation);
  }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

std::shared_ptr<Client> NewCurlClient(CurlClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

std::shared_ptr<Client> NewClient(std::chrono::seconds timeout) {
  return NewCurlClient({.Timeout = timeout, .CAFile = {}});
}

std::shared_ptr<Client> NewClientForTesting(std::chrono::milliseconds timeout, std::string ca_file) {
  return NewCurlClient({.Timeout = timeout, .CAFile = std::move(ca_file)});
}

}  // namespace brinkvale::http
