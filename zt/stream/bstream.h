// Ztbostream and Ztbistream: the binary form of the virtual streams. Each value is written to
// or read from a standard stream buffer as its stored bytes, least significant byte first,
// with no tag, separator or padding: compact and fast, and the same bytes on every host.
//
//     std::stringstream buf;
//     Ztbostream out(buf);
//     out << -2 << "abc";               // fe ff 03 00 61 62 63
//     Ztbistream in(buf);
//     int v; char s[4];
//     in >> v;
//     in.getString(s, sizeof s);        // v == -2, s == "abc"
//
// Widths: char 1 byte; short, unsigned short, int, unsigned 2; long, unsigned long, float 4;
// double 8. A string is a 2-byte length L and its L bytes (no NUL). An array written by put()
// is its elements one after the other, without a count. A value that does not fit its width
// (an int of 70000, a string longer than 65535 bytes) sets the fail bit and nothing is written.
//
// Failures show only in the stream state, never through the error channel: a short write sets
// the fail bit, a short read the eof and fail bits, a string cut by getString the fail bit.
// Once the output stream has failed (a refused value, a short write), it writes nothing more
// until the state is cleared, so the bytes written end where the failure began.
// Single-byte operations leave the state alone: at end of input get() answers -1 and the
// other single-byte reads store 0xFF.
//
// Counts are not limited to 32767 bytes: an array or string of any size the width rule allows
// is transferred. getString with N = 0 stores nothing, skips the string and sets the fail bit
// (there is no room even for the terminator). When the length cannot be read, the buffer
// holds the empty string.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>

#include "zt/stream/vstream.h"
#include "zt/zt_export.h"

class ZT_API Ztbostream : public Ztvostream {
 public:
  /// Writes into `s`'s buffer with a state of its own; `s` is unchanged.
  explicit Ztbostream(std::ostream& s);
  explicit Ztbostream(std::streambuf* sb);
  ~Ztbostream() override;

  Ztvostream& operator<<(const char* s) override;
  Ztvostream& operator<<(char c) override;
  Ztvostream& operator<<(unsigned char c) override;
  Ztvostream& operator<<(double v) override;
  Ztvostream& operator<<(float v) override;
  Ztvostream& operator<<(int v) override;
  Ztvostream& operator<<(unsigned v) override;
  Ztvostream& operator<<(long v) override;
  Ztvostream& operator<<(unsigned long v) override;
  Ztvostream& operator<<(short v) override;
  Ztvostream& operator<<(unsigned short v) override;
  Ztvostream& put(char c) override;
  Ztvostream& put(const char* p, unsigned N) override;
  Ztvostream& put(unsigned char c) override;
  Ztvostream& put(const unsigned char* p, unsigned N) override;
  Ztvostream& put(const short* p, unsigned N) override;
  Ztvostream& put(const unsigned short* p, unsigned N) override;
  Ztvostream& put(const int* p, unsigned N) override;
  Ztvostream& put(const unsigned* p, unsigned N) override;
  Ztvostream& put(const long* p, unsigned N) override;
  Ztvostream& put(const unsigned long* p, unsigned N) override;
  Ztvostream& put(const float* p, unsigned N) override;
  Ztvostream& put(const double* p, unsigned N) override;

 private:
  bool writeBytes(const void* p, std::size_t n);
  void putByte(unsigned char c);
  template <class T>
  Ztvostream& putValue(T v);
  template <class T>
  Ztvostream& putArray(const T* p, unsigned N);
};

class ZT_API Ztbistream : public Ztvistream {
 public:
  /// Reads from `s`'s buffer with a state of its own.
  explicit Ztbistream(std::istream& s);
  explicit Ztbistream(std::streambuf* sb);
  ~Ztbistream() override;

  /// The next byte, 0 to 255; -1 at end of input (the state is not changed).
  int get() override;
  /// The next byte; 0xFF at end of input (the state is not changed).
  Ztvistream& get(char& c) override;
  Ztvistream& get(unsigned char& c) override;
  Ztvistream& get(char* p, unsigned N) override;
  Ztvistream& get(double* p, unsigned N) override;
  Ztvistream& get(float* p, unsigned N) override;
  Ztvistream& get(int* p, unsigned N) override;
  Ztvistream& get(long* p, unsigned N) override;
  Ztvistream& get(short* p, unsigned N) override;
  Ztvistream& get(unsigned char* p, unsigned N) override;
  Ztvistream& get(unsigned short* p, unsigned N) override;
  Ztvistream& get(unsigned* p, unsigned N) override;
  Ztvistream& get(unsigned long* p, unsigned N) override;
  /// A string into `s` of N bytes: at most N-1 characters and a NUL. A longer string is cut,
  /// the rest of it is skipped and the fail bit is set.
  Ztvistream& getString(char* s, unsigned N) override;
  Ztvistream& operator>>(char& c) override;
  Ztvistream& operator>>(double& v) override;
  Ztvistream& operator>>(float& v) override;
  Ztvistream& operator>>(int& v) override;
  Ztvistream& operator>>(long& v) override;
  Ztvistream& operator>>(short& v) override;
  Ztvistream& operator>>(unsigned char& c) override;
  Ztvistream& operator>>(unsigned short& v) override;
  Ztvistream& operator>>(unsigned& v) override;
  Ztvistream& operator>>(unsigned long& v) override;

 private:
  std::size_t readBytes(void* p, std::size_t n);
  void skipBytes(std::size_t n);
  int getByte();
  template <class T>
  Ztvistream& getValue(T& v);
  template <class T>
  Ztvistream& getArray(T* p, unsigned N);
};
