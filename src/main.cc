#include "cmd/root.h"
#include "release/settings.h"

// The build's settings (CMakeLists.txt) reach the program only here.
int main(int argc, char** argv) {
  return brinkvale::cmd::Execute(argc, argv, {.Base = BRINKVALE_RELEASE_BASE, .Keys = BRINKVALE_RELEASE_KEYS});
}
