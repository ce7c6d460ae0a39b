// Our manifest reading against sha256sum -c --strict (GNU coreutils) on a
// generated table of mutants of the list scripts/make-release-tree writes:
// whatever we accept, sha256sum checks too, file for file, with no line it
// calls improperly formatted, in a directory that holds the files we read
// (a file whose hash is the kit's holds the kit's bytes, any other hash
// another text). We may refuse more; those cases are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "release/manifest.h"
#include "testing/lines.h"
#include "testing/signing.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tree.h"

namespace brinkvale::release {
namespace {

using ::brinkvale::download::Manifest;
using ::brinkvale::test::JoinLines;
using ::brinkvale::test::SplitLines;

// The name labels the mutant's failures and its line in the printed list, and the test also
// recognizes the unchanged list by it.
struct Mutant {
  std::string name;
  std::string text;
};

// Edits of one entry line ("<hex>  <path>"), by name.
const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>>& EntryEdits() {
  // The edits cut at fixed offsets, so a line must hold 64 hex digits at 0 to 63, the blank and
  // the marker at 64 and 65, and the path from 66 on. The table is static because callers get a
  // reference to it.
  static const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> kEdits = {
      {"one blank", [](const std::string& l) { return l.substr(0, 64) + " " + l.substr(66); }},
      {"three blanks", [](const std::string& l) { return l.substr(0, 64) + "   " + l.substr(66); }},
      {"a tab", [](const std::string& l) { return l.substr(0, 64) + "\t" + l.substr(66); }},
      {"blank and tab", [](const std::string& l) { return l.substr(0, 64) + " \t" + l.substr(66); }},
      {"binary marker", [](const std::string& l) { return l.substr(0, 64) + " *" + l.substr(66); }},
      {"a blank before", [](const std::string& l) { return " " + l; }},
      {"a blank after", [](const std::string& l) { return l + " "; }},
      {"a tab after", [](const std::string& l) { return l + "\t"; }},
      {"upper-case hex",
       [](const std::string& l) {
         std::string u = l;
         std::transform(u.begin(), u.begin() + 64, u.begin(), [](char c) { return std::toupper(c); });
         return u;
       }},
      {"63 hex digits", [](const std::string& l) { return l.substr(1); }},
      {"65 hex digits", [](const std::string& l) { return "0" + l; }},
      {"another hash", [](const std::string& l) { return std::string(64, 'e') + l.substr(64); }},
      {"escaped as sha256sum escapes", [](const std::string& l) { return "\\" + l; }},
      {"an escaped backslash in the name", [](const std::string& l) { return "\\" + l + "\\\\x"; }},
      {"a backslash in the name", [](const std::string& l) { return l + "\\x"; }},
      {"an escaped newline in the name", [](const std::string& l) { return "\\" + l + "\\nx"; }},
      {"\"./\" before the path", [](const std::string& l) { return l.substr(0, 66) + "./" + l.substr(66); }},
      {"\"../\" before the path", [](const std::string& l) { return l.substr(0, 66) + "../" + l.substr(66); }},
      {"\"/\" before the path", [](const std::string& l) { return l.substr(0, 66) + "/" + l.substr(66); }},
      {"\"x/../\" in the path", [](const std::string& l) { return l.substr(0, 66) + "x/../" + l.substr(66); }},
      {"\"//\" in the path",
       [](const std::string& l) {
         // The path needs a "/": without one, find returns npos and insert throws
         // std::out_of_range. "web/a b.css" becomes "web//a b.css".
         std::string p = l;
         return p.insert(p.find('/', 66), "/");
       }},
      {"\"/\" after the path", [](const std::string& l) { return l + "/"; }},
      {"a NUL in the path", [](const std::string& l) { return l + std::string(1, '\0') + "x"; }},
      {"a CR in the path", [](const std::string& l) { return l.substr(0, 67) + "\r" + l.substr(67); }},
      {"CR LF", [](const std::string& l) { return l + "\r"; }},
      {"BSD form", [](const std::string& l) { return "SHA256 (" + l.substr(66) + ") = " + l.substr(0, 64); }},
  };
  return kEdits;
}

// Builds the table from a list in which each entry directly follows its size line: the code reads
// lines[s + 1], lines[e - 1] and erases at - 1 without checking. The list must also hold at least
// one entry, as the draws take a remainder by the number of entries and of size lines.
std::vector<Mutant> Mutants(const std::string& kit) {
  const std::vector<std::string> lines = SplitLines(kit);
  std::vector<size_t> entries, sizes;
  for (size_t i = 0; i < lines.size(); ++i) (lines[i].starts_with('#') ? sizes : entries).push_back(i);
  // A fixed seed gives the same table on each run over the same list. Draws use % because
  // mt19937's output is set by the standard, while that of the library's distributions is not. A
  // draw added in the middle shifts those after it.
  std::mt19937 rng(25);
  std::vector<Mutant> out = {{"as the kit wrote it", kit}};
  // Works on a copy, so a mutant never carries an earlier mutant's change.
  auto edited = [&](size_t at, const std::string& line) {
    std::vector<std::string> copy = lines;
    copy[at] = line;
    return JoinLines(copy);
  };
  auto inserted = [&](size_t at, const std::string& line) {
    std::vector<std::string> copy = lines;
    copy.insert(copy.begin() + static_cast<long>(at), line);
    return JoinLines(copy);
  };
  // Takes indexes into the original lines and keeps the remaining lines in order, so several can
  // go at once without shifting each other.
  auto removed = [&](const std::vector<size_t>& which) {
    std::vector<std::string> copy;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (std::find(which.begin(), which.end(), i) == which.end()) copy.push_back(lines[i]);
    }
    return JoinLines(copy);
  };
  // Each edit of an entry, on an entry drawn at random, alone and with its
  // size line dropped.
  for (const auto& [what, edit] : EntryEdits()) {
    {
      const size_t at = entries[rng() % entries.size()];
      out.push_back({fmt::format("line {}: {}", at + 1, what), edited(at, edit(lines[at]))});
      // With its size line in place, an edit that changes the path is refused because the two
      // paths differ, before the path itself is judged. Dropping the size line gets "./" before
      // the path as far as the plain-path check, and lets a path with a blank after it be
      // accepted. The edit comes before the erase, which moves the entry to at - 1.
      std::vector<std::string> copy = lines;
      copy[at] = edit(lines[at]);
      copy.erase(copy.begin() + static_cast<long>(at - 1));
      out.push_back({fmt::format("line {}: {}, without its size line", at + 1, what), JoinLines(copy)});
    }
  }
  // Size lines and comments.
  const size_t s = sizes[rng() % sizes.size()];
  const std::string path = lines[s + 1].substr(66);
  // The number starts at 7, after "# size ". In "# size 1048576 bin/x" the next blank is at 14,
  // which leaves 14 - 7 = 7 digits.
  const std::string bytes = lines[s].substr(7, lines[s].find(' ', 7) - 7);
  // sha256sum skips each of these lines as a comment, so our refusals here end up in the printed
  // list. Leading zeros and 2^63 - 1 are read as sizes; 2^63 no longer fits int64_t and is
  // refused.
  for (const auto& [what, line] : std::vector<std::pair<std::string, std::string>>{
           {"leading zeros", "# size 000" + bytes + " " + path},
           {"-0", "# size -0 " + path},
           {"a plus sign", "# size +" + bytes + " " + path},
           {"two blanks", "# size  " + bytes + " " + path},
           {"a tab", "# size\t" + bytes + " " + path},
           {"another path", "# size " + bytes + " " + path + "x"},
           {"no path", "# size " + bytes},
           {"2^63", "# size 9223372036854775808 " + path},
           {"2^63 - 1", "# size 9223372036854775807 " + path},
       }) {
    out.push_back({fmt::format("size line {}: {}", s + 1, what), edited(s, line)});
  }
  out.push_back({"a comment first", "# made by hand\n" + kit});
  // Index 2 lies between the first size line and entry and the next such pair, so the added line
  // separates no size line from its entry.
  out.push_back({"a comment between", inserted(2, "# web")});
  out.push_back({"a \"#\" alone", inserted(0, "#")});
  out.push_back({"an empty line first", "\n" + kit});
  out.push_back({"an empty line between", inserted(2, "")});
  out.push_back({"an empty line last", kit + "\n"});
  out.push_back({"a blank line last", kit + " \n"});
  // The list ends in a newline, or ParseManifest would have refused it before the test came here;
  // sha256sum also reads a last line without one.
  out.push_back({"no newline at the end", kit.substr(0, kit.size() - 1)});
  out.push_back({"CR LF line ends", [&] {
                   std::string crlf;
                   for (const std::string& line : lines) crlf += line + "\r\n";
                   return crlf;
                 }()});
  // This is the form plain sha256sum writes, which we accept with no sizes.
  out.push_back({"no size lines", removed(sizes)});
  out.push_back({"no entries", removed(entries)});
  out.push_back({"empty", ""});
  const size_t e = entries[rng() % entries.size()];
  // The copy has no size line before it, so it gets as far as the check for repeated paths. The
  // next mutant repeats both lines, passed as one string with a newline inside.
  out.push_back({fmt::format("line {} twice", e + 1), inserted(e + 1, lines[e])});
  out.push_back(
      {fmt::format("line {} twice, with its size line", e + 1), inserted(e + 1, lines[e - 1] + "\n" + lines[e])});
  // The entry is then read without a size, and its size line is followed by another size line or
  // by the end, which is refused.
  out.push_back({fmt::format("line {} before its size line", e + 1), [&] {
                   std::vector<std::string> copy = lines;
                   std::swap(copy[e - 1], copy[e]);
                   return JoinLines(copy);
                 }()});
  // Reversing alone would put each entry before its size line, so the pairs are swapped back: S1
  // E1 S2 E2 becomes E2 S2 E1 S1, then S2 E2 S1 E1. We accept it, since entries may come in any
  // order.
  out.push_back({"entries in reverse order", [&] {
                   std::vector<std::string> copy = lines;
                   std::reverse(copy.begin(), copy.end());
                   for (size_t i = 0; i + 1 < copy.size(); i += 2) std::swap(copy[i], copy[i + 1]);
                   return JoinLines(copy);
                 }()});
  // The last cut takes the newline and the final character of the last path; the other two fall
  // wherever a third and a half of the bytes end.
  for (size_t size : {kit.size() / 3, kit.size() / 2, kit.size() - 2}) {
    out.push_back({fmt::format("cut to {} bytes", size), kit.substr(0, size)});
  }
  return out;
}

// What sha256sum -c prints for each of the manifest's files, sorted.
std::vector<std::string> ExpectedReport(const Manifest& manifest, const std::map<std::string, std::string>& known) {
  std::vector<std::string> report;
  for (const auto& [path, file] : manifest)
    report.push_back(path + (known.contains(file.Sha256) ? ": OK" : ": FAILED"));
  // The manifest's own order won't do, because the suffix takes part in the comparison: "a" sorts
  // before "a b", but "a b: OK" before "a: OK".
  std::sort(report.begin(), report.end());
  return report;
}

// The check runs one way: what we accept must get the same verdict from sha256sum, file by file,
// while a list we alone refuse is just noted.
TEST(ManifestAgainstSha256sumTest, AcceptsNothingSha256sumRefuses) {
  test::TempDir tmp;
  const std::string& t = tmp.path();
  test::WriteTree(t + "/src", {{"server", "#!/bin/sh\necho brinkvale-server\n"},
                               {"node", "#!/bin/sh\necho brinkvale-node\n"},
                               {"agent", "#!/bin/sh\necho brinkvale-agent\n"},
                               {"web/index.html", "<!DOCTYPE html><title>Brinkvale</title>\n"},
                               {"web/a b.css", "body { margin: 0; }\n"}});
  const test::SigningKey key = test::NewSigningKey(t, "vendor");
  test::ProcessResult made = test::RunProcess(
      {BRINKVALE_SOURCE_DIR "/scripts/make-release-tree", "--out", t + "/site", "--server", t + "/src/server", "--node",
       t + "/src/node", "--agent", t + "/src/agent", "--web", t + "/src/web", "--nginx-source",
       BRINKVALE_SOURCE_DIR "/testing/tiny-nginx-source", "--sign-key", key.secret_path, "--no-expiry"});
  ASSERT_EQ(made.status, 0) << test::Diagnose(made);
  const std::string releases = t + "/site/releases";
  const std::string kit = test::ReadText(releases + "/SHA256SUMS");
  ErrorOr<Manifest> signed_files = ParseManifest(kit);
  ASSERT_TRUE(signed_files) << signed_files.error().message();
  std::map<std::string, std::string> known;  // SHA-256 to the bytes it is of
  // Keyed by hash and not by path, so a mutant that renames a file still gets the right bytes
  // under the new name.
  for (const auto& [path, file] : *signed_files) known[file.Sha256] = test::ReadText(releases + "/" + path);

  const std::vector<Mutant> mutants = Mutants(kit);
  int ours = 0, theirs = 0, run = 0;
  std::vector<std::string> stricter;
  for (const Mutant& m : mutants) {
    SCOPED_TRACE(m.name);
    ErrorOr<Manifest> manifest = ParseManifest(m.text);
    // The files the mutant names, as we read it; as the kit's tree where we
    // refuse it.
    const std::string dir = fmt::format("{}/check-{}", t, run++);
    if (manifest) {
      // Accepted paths are relative and have no ".." element, so each file lands below dir. The
      // directory is new for each mutant, so no file left by an earlier one can satisfy this list.
      for (const auto& [path, file] : *manifest) {
        auto content = known.find(file.Sha256);
        test::WriteText(dir + "/" + path, content == known.end() ? "not what was signed\n" : content->second);
      }
    } else {
      // With the whole tree present, sha256sum's verdict turns on the list's form and not on files
      // that were never written.
      std::filesystem::copy(releases, dir, std::filesystem::copy_options::recursive);
    }
    test::WriteText(t + "/mutant", m.text);
    // LC_ALL=C keeps the messages in English, as the search for "improperly formatted" below
    // needs. The list's relative paths resolve against dir.
    test::ProcessResult sha256sum =
        test::RunProcess({"sha256sum", "-c", "--strict", t + "/mutant"}, {.env = {"LC_ALL=C"}, .dir = dir});
    ours += manifest.has_value();
    theirs += sha256sum.status == 0;
    // If the unchanged list fails on either side, the mutants prove nothing, so the test stops
    // here.
    if (m.name == "as the kit wrote it") {
      ASSERT_TRUE(manifest && sha256sum.status == 0) << test::Diagnose(sha256sum);
    }
    if (!manifest) {
      if (sha256sum.status == 0) stricter.push_back(m.name + ": " + manifest.error().message());
      continue;
    }
    // Comparing whole sorted reports also catches a file sha256sum skipped or read under another
    // name. It reports in list order, hence the sort.
    std::vector<std::string> report = SplitLines(sha256sum.out);
    std::sort(report.begin(), report.end());
    EXPECT_EQ(report, ExpectedReport(*manifest, known)) << test::Diagnose(sha256sum);
    // Needed besides the status, since a malformed line under --strict and a file that fails its
    // hash both make the status nonzero.
    EXPECT_EQ(sha256sum.err.find("improperly formatted"), std::string::npos) << test::Diagnose(sha256sum);
    const bool all_known = std::all_of(manifest->begin(), manifest->end(),
                                       [&](const auto& entry) { return known.contains(entry.second.Sha256); });
    // A hash that is not the kit's, as in "another hash", belongs to a file with other text, so
    // status 1 is the agreeing answer there.
    EXPECT_EQ(sha256sum.status, all_known ? 0 : 1) << test::Diagnose(sha256sum);
  }
  // The counts need not add up: a list with "another hash" counts as accepted by us but not by
  // sha256sum, whose status is 1.
  std::cout << fmt::format("{} mutants: we accept {}, sha256sum accepts {}; only sha256sum accepts {}:\n",
                           mutants.size(), ours, theirs, stricter.size());
  for (const std::string& s : stricter) std::cout << "  " << s << "\n";
}

}  // namespace
}  // namespace brinkvale::release
