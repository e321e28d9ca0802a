// Ztvostream and Ztvistream: the abstract output and input streams through which every
// saveGuts/restoreGuts of the library writes and reads. The same code produces portable text
// (Ztpostream/Ztpistream) or compact binary (Ztbostream/Ztbistream), depending only on the
// concrete stream the caller hands in:
//
//     void Point::saveGuts(Ztvostream& s) const { s << x << y; }
//     void Point::restoreGuts(Ztvistream& s) { s >> x >> y; }
//
// Both interfaces derive virtually from std::ios, so a concrete stream that is also a
// standard stream shares one state with it (good, eof, fail and bad bits). Callers test that
// state after reading.
//
// Widths. Each kind has one stored width on every medium: char 8 bits; short, unsigned short,
// int and unsigned 16 bits; long and unsigned long 32 bits; float and double IEEE 754 single
// and double. The signatures keep the native C++ types; a value that does not fit its stored
// width (an int of 70000, a long above 2^31-1) is refused: the stream sets its fail bit and
// writes nothing. Reading text for a value outside the width sets the fail bit as well.
//
// `get` reads what `put` wrote, `>>` what `<<` wrote, getString what `<<(const char*)` wrote.
// The virtual operations below are in their fixed slot order.
#pragma once

#include <ios>

#include "zt/zt_export.h"

class ZT_API Ztvostream : public virtual std::ios {
 public:
  /// A string (NUL-terminated; a null pointer sets the fail bit and writes nothing).
  virtual Ztvostream& operator<<(const char* s) = 0;
  virtual Ztvostream& operator<<(char c) = 0;
  virtual Ztvostream& operator<<(unsigned char c) = 0;
  virtual Ztvostream& operator<<(double v) = 0;
  virtual Ztvostream& operator<<(float v) = 0;
  virtual Ztvostream& operator<<(int v) = 0;
  virtual Ztvostream& operator<<(unsigned v) = 0;
  virtual Ztvostream& operator<<(long v) = 0;
  virtual Ztvostream& operator<<(unsigned long v) = 0;
  virtual Ztvostream& operator<<(short v) = 0;
  virtual Ztvostream& operator<<(unsigned short v) = 0;
  virtual Ztvostream& put(char c) = 0;
  /// N characters; no count and no terminator is written.
  virtual Ztvostream& put(const char* p, unsigned N) = 0;
  virtual Ztvostream& put(unsigned char c) = 0;
  virtual Ztvostream& put(const unsigned char* p, unsigned N) = 0;
  virtual Ztvostream& put(const short* p, unsigned N) = 0;
  virtual Ztvostream& put(const unsigned short* p, unsigned N) = 0;
  /// N ints; when one does not fit 16 bits, nothing is written and the fail bit is set.
  virtual Ztvostream& put(const int* p, unsigned N) = 0;
  virtual Ztvostream& put(const unsigned* p, unsigned N) = 0;
  virtual Ztvostream& put(const long* p, unsigned N) = 0;
  virtual Ztvostream& put(const unsigned long* p, unsigned N) = 0;
  virtual Ztvostream& put(const float* p, unsigned N) = 0;
  virtual Ztvostream& put(const double* p, unsigned N) = 0;
  virtual ~Ztvostream();

 protected:
  // The most derived class initialises the shared std::ios with its buffer.
  Ztvostream() = default;
};

class ZT_API Ztvistream : public virtual std::ios {
 public:
  /// The next character written by put(char) or put(unsigned char); -1 when there is none.
  virtual int get() = 0;
  virtual Ztvistream& get(char& c) = 0;
  virtual Ztvistream& get(unsigned char& c) = 0;
  /// N characters written by put(const char*, N); no terminator is added.
  virtual Ztvistream& get(char* p, unsigned N) = 0;
  virtual Ztvistream& get(double* p, unsigned N) = 0;
  virtual Ztvistream& get(float* p, unsigned N) = 0;
  virtual Ztvistream& get(int* p, unsigned N) = 0;
  virtual Ztvistream& get(long* p, unsigned N) = 0;
  virtual Ztvistream& get(short* p, unsigned N) = 0;
  virtual Ztvistream& get(unsigned char* p, unsigned N) = 0;
  virtual Ztvistream& get(unsigned short* p, unsigned N) = 0;
  virtual Ztvistream& get(unsigned* p, unsigned N) = 0;
  virtual Ztvistream& get(unsigned long* p, unsigned N) = 0;
  /// A string written by operator<<(const char*) into `s`, a buffer of N bytes (terminator
  /// included). Never stores past s[N-1]; with N > 0 the buffer is always NUL-terminated.
  virtual Ztvistream& getString(char* s, unsigned N) = 0;
  virtual Ztvistream& operator>>(char& c) = 0;
  virtual Ztvistream& operator>>(double& v) = 0;
  virtual Ztvistream& operator>>(float& v) = 0;
  virtual Ztvistream& operator>>(int& v) = 0;
  virtual Ztvistream& operator>>(long& v) = 0;
  virtual Ztvistream& operator>>(short& v) = 0;
  virtual Ztvistream& operator>>(unsigned char& c) = 0;
  virtual Ztvistream& operator>>(unsigned short& v) = 0;
  virtual Ztvistream& operator>>(unsigned& v) = 0;
  virtual Ztvistream& operator>>(unsigned long& v) = 0;
  virtual ~Ztvistream();

 protected:
  Ztvistream() = default;
};
