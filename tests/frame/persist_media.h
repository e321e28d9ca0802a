// Test helpers for object graphs: save an object by an outermost call on one of the three
// media and get the bytes, or restore from given bytes, so a test can run the same case on a
// ZtFile, a binary stream and a portable stream.
#pragma once

#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "zt/frame/collectable.h"
#include "zt/frame/persist.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"

namespace zt::test {

enum class Medium { file, binary, portable };

inline const char* mediumName(Medium m) {
  return m == Medium::file ? "file" : m == Medium::binary ? "binary" : "portable";
}

struct Saved {
  std::string bytes;
  bool failed;  // the stream's fail bit or the file's Error()
};

inline Saved saveOn(Medium m, const ZtCollectable* obj) {
  if (m == Medium::file) {
    TempDir dir;
    std::string path = dir.path("graph.bin");
    bool failed;
    {
      ZtFile f(path.c_str());
      ztRecursiveSaveOn(obj, f);
      failed = f.Error() != 0;
    }
    return {readFileBytes(path), failed};
  }
  std::ostringstream out;
  if (m == Medium::binary) {
    Ztbostream s(out);
    ztRecursiveSaveOn(obj, s);
    return {out.str(), s.fail()};
  }
  Ztpostream s(out);
  ztRecursiveSaveOn(obj, s);
  s.flush();
  return {out.str(), s.fail()};
}

struct Restored {
  ZtCollectable* object;
  bool failed;  // the stream not good (end of input aside) or the file's Error()/Eof()
  bool atEnd;   // the end-of-file bit (stream) or Eof() (file)
};

inline Restored restoreFrom(Medium m, const std::string& bytes) {
  if (m == Medium::file) {
    TempDir dir;
    std::string path = dir.path("graph.bin");
    writeFileBytes(path, bytes);
    ZtFile f(path.c_str());
    ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(f);
    return {o, f.Error() != 0 || f.Eof() != 0, f.Eof() != 0};
  }
  std::istringstream in(bytes);
  if (m == Medium::binary) {
    Ztbistream s(in);
    ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(s);
    return {o, s.fail() || s.bad(), s.eof()};
  }
  Ztpistream s(in);
  ZtCollectable* o = ZtCollectable::recursiveRestoreFrom(s);
  return {o, s.fail() || s.bad(), s.eof()};
}

}  // namespace zt::test
