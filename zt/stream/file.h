// ZtFile: a binary file opened for reading and writing, storing values as their stored bytes
// (little-endian, no tags or padding) at the current position, with random positioning by
// byte offset. It is the file medium of persistence and the base of the file-space manager.
//
//     ZtFile f("data.bin");             // an existing file is kept; a missing one is created
//     f.Write(-2);                      // fe ff
//     f.Write("ab");                    // 61 62 00
//     f.SeekTo(0);
//     int v; char s[8]; std::size_t n;
//     f.Read(v);                        // v == -2
//     f.Read(s, sizeof s, n);           // s == "ab", bounded by the buffer
//
// Widths: char 1 byte; short, unsigned short, int, unsigned 2; long, unsigned long, float 4;
// double 8; a string is its characters and its NUL. Every truth value is 1 for success and 0
// for failure. A value that does not fit its width (an int of 70000) is not written: the
// call returns 0 and Error() reports it from then on, as it reports a failed write.
//
// Only the constructor reports through the error channel (CORE_OPERR, class id 0x8020). When
// the file could not be opened and the handler returned, or after an Erase() that failed
// before reopening, the object has no open file: every read, write and positioning then
// returns 0 (CurOffset() -1), Eof() and Error() answer 1, and no file handle is touched.
//
// Reads and writes happen at the current position and advance it; switching between reading
// and writing needs no positioning call of the caller's. Positions beyond what a ZtOffset
// holds (2^31-1) are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zt/zt_export.h"

/// A byte position from the start of a file; -1 is the nil offset.
using ZtOffset = std::int32_t;

class ZT_API ZtFile {
 public:
  /// Opens `name` for reading and update, creating it when it cannot be opened as it is.
  /// When neither works, reports CORE_OPERR with the name (fatal unless the handler returns).
  explicit ZtFile(const char* name);
  /// Closes the file.
  ~ZtFile();
  ZtFile(const ZtFile&) = delete;
  ZtFile& operator=(const ZtFile&) = delete;

  /// Whether the file of this object's name exists.
  int Exists() const;
  /// Whether a file called `name` exists.
  static int Exists(const char* name);

  // One value of its stored width; 1 when the whole value was read. On failure the
  // variable is unchanged.
  int Read(char& c);
  int Read(unsigned char& c);
  int Read(short& v);
  int Read(unsigned short& v);
  int Read(int& v);
  int Read(unsigned& v);
  int Read(long& v);
  int Read(unsigned long& v);
  int Read(float& v);
  int Read(double& v);

  // N values; 1 when all N were read (N = 0 reads nothing and succeeds). The elements that
  // arrived are stored even when fewer than N did.
  int Read(char* p, int N);
  int Read(short* p, int N);
  int Read(int* p, int N);
  int Read(long* p, int N);
  int Read(float* p, int N);
  int Read(double* p, int N);

  /// Reads bytes into `s` up to and including a NUL, or to the end of the file, and
  /// terminates `s`; always 1 on an open file. `s` must hold the whole stored string: use the
  /// bounded form below for files that did not come from this program.
  int Read(char* s);
  /// Reads a stored string as Read(char*) does, but stores at most size-1 characters and a
  /// NUL in `s` (nothing when size is 0). The rest of a longer string is read and dropped, so
  /// the position is after its NUL either way. `length` gets the number of characters
  /// stored. Returns 1 when the whole string fitted, 0 when it was cut or there is no file.
  int Read(char* s, std::size_t size, std::size_t& length);

  // One value of its stored width; 1 when it was written, 0 when it failed or did not fit.
  int Write(char c);
  int Write(unsigned char c);
  int Write(short v);
  int Write(unsigned short v);
  int Write(int v);
  int Write(unsigned v);
  int Write(long v);
  int Write(unsigned long v);
  int Write(float v);
  int Write(double v);

  // N values; 1 when all were written. When one of them does not fit its width, nothing is
  // written and the call fails.
  int Write(const char* p, int N);
  int Write(const short* p, int N);
  int Write(const int* p, int N);
  int Write(const long* p, int N);
  int Write(const float* p, int N);
  int Write(const double* p, int N);
  /// The characters of `s` and its NUL.
  int Write(const char* s);

  /// The current position; -1 on failure or when it does not fit a ZtOffset.
  ZtOffset CurOffset() const;
  /// Positions at `off` from the start; 0 for a negative offset or a failed positioning.
  int SeekTo(ZtOffset off);
  /// Positions at the end of the file; 0 (and the position unchanged) when that position does
  /// not fit a ZtOffset.
  int SeekToEnd();
  /// Writes out the stream's buffer.
  int Flush();
  /// Non-zero when the end-of-file indicator is set.
  int Eof() const;
  /// Non-zero when the error indicator is set or a value was refused for its width.
  int Error() const;
  /// 1 when the size the system reports for the open file is 0 (unflushed bytes not counted).
  int IsEmpty() const;
  /// Closes, deletes and recreates the file empty; 1 when all three steps succeed. A failed
  /// delete leaves the object without an open file.
  int Erase();

 private:
  enum class Last : unsigned char { none, read, write };

  bool beginRead();
  bool beginWrite();
  int readBytes(void* p, std::size_t size, std::size_t count);
  int writeBytes(const void* p, std::size_t size, std::size_t count);
  int refuse();
  template <class T>
  int readValue(T& v);
  template <class T>
  int writeValue(T v);
  template <class T>
  int readArray(T* p, int N);
  template <class T>
  int writeArray(const T* p, int N);

  char* name_;            // owned copy of the name
  std::FILE* fp_;         // null when no file is open
  Last last_ = Last::none;
  bool refused_ = false;  // a value did not fit its width
};
