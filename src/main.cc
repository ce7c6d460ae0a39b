#include "cmd/root.h"
#include "release/settings.h"

// The keys this executable was built to trust (CMakeLists.txt) reach the
// program only here.
int main(int argc, char** argv) { return brinkvale::cmd::Execute(argc, argv, {.Keys = BRINKVALE_RELEASE_KEYS}); }
