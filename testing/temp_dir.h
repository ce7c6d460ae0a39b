// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
#ifndef BRINKVALE_TESTING_TEMP_DIR_H_
#define BRINKVALE_TESTING_TEMP_DIR_H_

#include <string>

namespace brinkvale::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_TEMP_DIR_H_
