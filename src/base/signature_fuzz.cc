// A SHA256SUMS.minisig as a hostile server might write it, checked over the
// list the release kit signed. The input is the trusted key line(s), then
// the signature file (seeds: what minisign and scripts/make-release-tree
// wrote, after the key line they verify with). A signature that verifies
// was made by a trusted key over exactly this list and this trusted
// comment: the comment returned is its third line's, its key is the one
// its second line names, and the same file fails, naming that key, for
// another list or another comment. A refusal is one of the documented
// ones and names the key id the file holds.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/signature.h"
#include "testing/base64.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_input.h"

namespace {

namespace signature = brinkvale::signature;
using brinkvale::test::DecodedBase64;

// The list that testing/capture-release-seeds.sh has the kit sign.
constexpr std::string_view kMessage =
    "# size 31 bin/brinkvale-agent\n"
    "bdccdb13eba6ef9a0ad1c6745c926d3c601a9d70e93dc4781b88da32062358c4  bin/brinkvale-agent\n"
    "# size 30 bin/brinkvale-node\n"
    "18f68b68418308eaadfd535515a56c6e577c424d60e2b6ac2152243c8ba37dd3  bin/brinkvale-node\n"
    "# size 32 bin/brinkvale-server\n"
    "da6c02149cb713f3cf45f836192a6428b9982b5e76f4f246045e239830409bad  bin/brinkvale-server\n"
    "# size 26 brinkvale-nginx-1.30.3/configure\n"
    "a2e31d93301ff968d7afcd2d28fb53fa871a0798bd21f7bed5a5e00e4827f159  brinkvale-nginx-1.30.3/configure\n"
    "# size 20 web/css/site.css\n"
    "eac0e790573fb6424e6008c9f3a1bdf262add6bb2460a001bb89549fb1ddf482  web/css/site.css\n"
    "# size 40 web/index.html\n"
    "f75f17924ba82218923e6562f6fe7a2d92001850866f001b4fb3c98a46c687ca  web/index.html\n";

constexpr std::string_view kMalformed = "malformed signature file: ";

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The key id in a decoded signature line, as the printed text reads back.
std::array<uint8_t, 8> IdOf(std::string_view raw) {
  std::array<uint8_t, 8> id;
  std::memcpy(id.data(), raw.data() + 2, id.size());
  return id;
}

void CheckIdText(const std::array<uint8_t, 8>& id, std::string_view text) {
  uint64_t number = 0;
  for (size_t i = 0; i < id.size(); ++i) number |= uint64_t{id[i]} << (8 * i);
  const std::string copy(text);
  char* end = nullptr;
  FUZZ_CHECK(!copy.empty() && (copy == "0" || copy[0] != '0') &&
                 std::none_of(copy.begin(), copy.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
                 std::strtoull(copy.c_str(), &end, 16) == number && *end == '\0',
             "the key id {:016X} prints as {:?}", number, text);
}

bool Trusts(std::span<const signature::PublicKey> keys, const std::array<uint8_t, 8>& id) {
  return std::any_of(keys.begin(), keys.end(), [&](const signature::PublicKey& k) { return k.Id == id; });
}

// Verified: the file's fields are what it holds, and bind list and comment.
void CheckVerified(std::string_view file, std::span<const signature::PublicKey> keys, const std::string& comment) {
  const std::vector<std::string_view> lines = Lines(file);
  FUZZ_CHECK(lines.size() == 4, "verified a file of {} lines", lines.size());
  FUZZ_CHECK(lines[0].starts_with("untrusted comment: ") && lines[0].size() <= 1022,
             "verified with the first line {:?}", lines[0]);
  FUZZ_CHECK(lines[2].starts_with("trusted comment: ") && lines[2].substr(17) == comment,
             "verified the comment {:?} from the line {:?}", comment, lines[2]);
  std::optional<std::string> raw = DecodedBase64(lines[1]);
  FUZZ_CHECK(raw && raw->size() == 74 && (raw->starts_with("Ed") || raw->starts_with("ED")) && Trusts(keys, IdOf(*raw)),
             "verified the signature line {:?}", lines[1]);
  std::optional<std::string> global = DecodedBase64(lines[3]);
  FUZZ_CHECK(global && global->size() == 64, "verified the comment signature line {:?}", lines[3]);

  const std::string id = signature::KeyIdText(IdOf(*raw));
  brinkvale::ErrorOr<std::string> other_list = signature::Verify(std::string(kMessage) + "x", file, keys);
  FUZZ_CHECK(!other_list && other_list.error().message() == "signature does not match the signed data (key " + id + ")",
             "the signature also verifies for another list: {}",
             other_list ? "verified" : other_list.error().message());
  std::string other_comment(file);
  other_comment.insert(other_comment.find('\n', other_comment.find("\ntrusted comment: ") + 1), "x");
  brinkvale::ErrorOr<std::string> altered = signature::Verify(kMessage, other_comment, keys);
  FUZZ_CHECK(!altered && altered.error().message() == "trusted comment does not match its signature (key " + id + ")",
             "an altered comment passes: {}", altered ? "verified" : altered.error().message());
}

void CheckRefused(std::string_view file, std::span<const signature::PublicKey> keys, const std::string& message) {
  if (const size_t nul = file.find('\0'); nul != std::string_view::npos) {
    const auto line = std::count(file.begin(), file.begin() + nul, '\n') + 1;
    FUZZ_CHECK(message == std::string(kMalformed) + "line " + std::to_string(line) + ": holds a NUL",
               "a NUL on line {} refused with {:?}", line, message);
    return;
  }
  const std::vector<std::string_view> lines = Lines(file);
  if (!lines.empty() && lines[0].starts_with("untrusted comment: ") && lines[0].size() > 1022) {
    FUZZ_CHECK(message == std::string(kMalformed) + "line 1: longer than 1022 bytes",
               "a first line of {} bytes refused with {:?}", lines[0].size(), message);
    return;
  }
  if (message.starts_with(kMalformed)) return;
  std::optional<std::string> raw = lines.size() > 1 ? DecodedBase64(lines[1]) : std::nullopt;
  FUZZ_CHECK(raw && raw->size() == 74, "{:?} for the signature line {:?}", message, lines.size() > 1 ? lines[1] : "");
  const std::string id = message.substr(message.rfind(' ') + 1);
  if (message.starts_with("signed by untrusted key ")) {
    CheckIdText(IdOf(*raw), id);
    FUZZ_CHECK(!Trusts(keys, IdOf(*raw)), "{:?}, yet that key is trusted", message);
    return;
  }
  FUZZ_CHECK(message.ends_with(")") && Trusts(keys, IdOf(*raw)) &&
                 (message.starts_with("signature does not match the signed data (key ") ||
                  message.starts_with("trusted comment does not match its signature (key ")),
             "refused with {:?}", message);
  CheckIdText(IdOf(*raw), std::string_view(id).substr(0, id.size() - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [key_text, file] = brinkvale::test::SplitAtFirstLine(data, size);

  brinkvale::ErrorOr<std::vector<signature::PublicKey>> parsed = signature::ParsePublicKeys(key_text);
  const std::vector<signature::PublicKey> keys = parsed ? *parsed : std::vector<signature::PublicKey>{};
  brinkvale::ErrorOr<std::string> comment = signature::Verify(kMessage, file, keys);
  if (comment) {
    CheckVerified(file, keys, *comment);
  } else {
    CheckRefused(file, keys, comment.error().message());
  }
  return 0;
}
