// What the web server's dependency installation reports when PATH holds
// none of the package managers it knows.
#ifndef BRINKVALE_TESTING_PACKAGE_MANAGERS_H_
#define BRINKVALE_TESTING_PACKAGE_MANAGERS_H_

namespace brinkvale::test {

inline constexpr char kNoManager[] =
    "unable to find a supported package manager; install a C compiler, make, PCRE2, zlib, and "
    "OpenSSL development headers";

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_PACKAGE_MANAGERS_H_
