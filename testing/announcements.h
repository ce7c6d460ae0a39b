// The lines a download's progress meter leaves on the terminal.
#ifndef BRINKVALE_TESTING_ANNOUNCEMENTS_H_
#define BRINKVALE_TESTING_ANNOUNCEMENTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace brinkvale::test {

// The lines of out that announce a download ("LABEL from URL"), in order,
// without their newline; the meter's lines, drawn over each other after a
// carriage return, are left out.
std::vector<std::string> Announcements(std::string_view out);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_ANNOUNCEMENTS_H_
