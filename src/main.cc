#include <cstdint>

#include "cmd/root.h"
#include "release/settings.h"

namespace {

// The keys below, with their ids, as an ELF packaging metadata note (JSON,
// CMakeLists.txt), so that anyone can read which keys an executable trusts
// without running it: "readelf -n" prints the note's text. The linker keeps
// note sections, and strip keeps allocated ones.
struct PackagingMetadataNote {
  uint32_t name_size = sizeof(name);
  uint32_t text_size = sizeof(text);
  uint32_t type = 0xcafe1a7e;  // FDO_PACKAGING_METADATA
  char name[4] = "FDO";
  // Padded with NULs to the notes' 4-byte alignment.
  char text[(sizeof(BRINKVALE_TRUSTED_KEYS_NOTE) + 3) / 4 * 4] = BRINKVALE_TRUSTED_KEYS_NOTE;
};
[[gnu::used, gnu::section(".note.package")]] alignas(4) const PackagingMetadataNote kTrustedKeysNote;

}  // namespace

// The keys this executable was built to trust (CMakeLists.txt) reach the
// program only here.
int main(int argc, char** argv) { return brinkvale::cmd::Execute(argc, argv, {.Keys = BRINKVALE_RELEASE_KEYS}); }
