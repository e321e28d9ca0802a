// Ztpostream and Ztpistream: the portable text form of the virtual streams. The text is plain
// printable ASCII in lines of at most 80 characters, made of decimal numbers, escaped
// characters and quoted strings, so a file written on one machine reads back on any other.
//
//     std::ostringstream out;
//     Ztpostream p(out);
//     p << "a b" << 42;                 // "a\x20b"42 and a newline
//     std::istringstream in(out.str());
//     Ztpistream q(in);
//     char s[8]; int n;
//     q.getString(s, sizeof s) >> n;    // s == "a b", n == 42
//
// Items, each written by one operation:
//  - integers (<< of the integer kinds, put of char and unsigned char and of the arrays of
//    character and integer kinds): the value in decimal and a newline. put(char) of 0xE9
//    writes -23, put(unsigned char) of it 233;
//  - reals (<< and put of float and double): the standard floating-point output in the
//    stream's format state (fresh: six significant digits) and a newline;
//  - characters (<< of char and unsigned char): the escaped form of the character;
//  - strings (<<(const char*)): a double quote, the escaped characters, a double quote.
// Escapes: \b \t \n \f \r \" \\ for those characters, \[ and \] for the braces, the
// characters 0x21 to 0x7E as themselves, every other byte (space included) as \x and two
// lower-case hex digits. Character and string items go through the wrapping path: before a
// unit of n characters (1, 2 or 4) is written, n is added to `column`; when that exceeds
// MAXCOL a newline is written first and `column` becomes n. Numbers bypass wrapping.
//
// Reading: the integer and real extractions are the standard formatted ones, done in the
// stored width (text for an int outside -32768..32767 sets the fail bit). Under the plain
// settings (good state, no tied stream, no exceptions asked for, decimal base, white space
// skipped, the classic locale) integers, the white space before an item and raw characters are
// taken straight from the buffer, with the values, state bits and counts of the standard
// extractions. The format errors
// of the reader are reported as warnings with class id 0xF007: CORE_EOF and CORE_STREAM from
// checkRead, CORE_SYNSTREAM from syntaxErr, CORE_OVFLOW from overflowErr.
//
// Choices where the format leaves room:
//  - `\x` followed by a character that is not a hexadecimal digit (or by a newline, or by the
//    end of input) yields NUL and sets the fail bit: the text is corrupt. One hex digit
//    followed by something else is the value of that digit (the two characters are consumed).
//  - getString on input that ends or fails before the closing quote stops there, keeps what
//    fitted, NUL-terminated within the N bytes, and leaves the failure in the stream state;
//    it makes no further report.
//  - get() answers -1 whenever the extraction yields no value (end of input or a failed
//    extraction), so a reading loop always ends.
//  - Reals that have no finite value are written as the standard output writes them and do
//    not read back.
//  - The wrapping sum `column` + n is taken in full width, so a huge count given to
//    putwrap(s, n) always starts a new line; `column` then stays at 65535 for an n beyond it.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

#include "zt/stream/vstream.h"
#include "zt/zt_export.h"

class ZT_API Ztpostream : public std::ostream, public Ztvostream {
 public:
  /// Longest line that the wrapping path produces.
  static const int MAXCOL = 80;

  /// Writes into `s`'s buffer with a state and format settings of its own; `s` is unchanged.
  explicit Ztpostream(std::ostream& s);
  explicit Ztpostream(std::streambuf* sb);
  ~Ztpostream() override;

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
  /// One signed integer item: the value of `c` as a signed 8-bit number.
  Ztvostream& put(char c) override;
  Ztvostream& put(const char* p, unsigned N) override;
  /// One unsigned integer item, 0 to 255.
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

  /// The escaped form of each character of `s` up to its NUL, through the wrapping path.
  Ztpostream& putCChars(const char* s);
  /// One character as a unit of length 1 through the wrapping path.
  Ztpostream& putwrap(char c);
  Ztpostream& putwrap(unsigned char c);
  /// Counts `n` characters for the wrapping rule, then writes the whole NUL-terminated `s`.
  Ztpostream& putwrap(const char* s, unsigned n);

  /// Characters written through the wrapping path since the last newline it inserted.
  std::uint16_t column = 0;

 private:
  void wrapFor(unsigned n);
  void putEscaped(unsigned char c);
  void signedItem(long v);
  void unsignedItem(unsigned long v);
  void realItem(long double v);
  // One integer of any width: refused (fail bit, nothing written) when its stored field
  // cannot hold it, else written as a signed or unsigned item.
  template <class T>
  Ztvostream& integerItem(T v);
};

class ZT_API Ztpistream : public std::istream, public Ztvistream {
 public:
  /// Reads from `s`'s buffer with a state and format settings of its own.
  explicit Ztpistream(std::istream& s);
  explicit Ztpistream(std::streambuf* sb);
  ~Ztpistream() override;

  /// The next integer item as a 16-bit value (-23 for a byte 0xE9 written by put(char));
  /// -1 at end of input or when no integer could be read.
  int get() override;
  /// The low 8 bits of the next integer item; `c` is unchanged when none could be read.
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
  /// One string item into `s` of N bytes. A string longer than N-1 characters is cut to its
  /// first N-1 (one CORE_OVFLOW report) and the rest of it is read and dropped; with N = 0
  /// nothing is stored.
  Ztvistream& getString(char* s, unsigned N) override;
  /// One escaped character, after white space; `c` is unchanged when none could be read.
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

  /// Reads one escaped character, skipping newlines before it. NUL, with the fail bit set,
  /// when the input ends or the escape is malformed.
  char getCChar();
  /// 1 when the state is good; otherwise reports CORE_EOF (end of input) and CORE_STREAM and
  /// returns 0.
  int checkRead();
  /// Puts `got` back, reads the rest of the line (at most 30 characters, the newline stays)
  /// and reports CORE_SYNSTREAM with `expected` and that text.
  void syntaxErr(const char* expected, char got);
  /// Reports CORE_OVFLOW with the first N-1 characters of `s` and N.
  void overflowErr(unsigned N, const char* s);

 private:
  // One raw character as std::istream::get() answers it.
  int nextChar();
  char decodeEscape(int first);
};

/// Skips leading white space of `s` whatever its skip-whitespace flag; the flags are kept.
ZT_API std::istream& skipWhite(std::istream& s);
