// ZtRegexp: a small regular expression for searching strings. A pattern is compiled once,
// when the object is made or assigned, into a fixed 128-byte code; searches then run a
// backtracking matcher over that code.
//
//     ZtCString s("xabcbcy");
//     ZtRegexp re("a.*c");
//     int len;
//     int at = s.index(re, &len);      // at == 1, len == 5
//     ZtCSubString m = s(re);          // the span (1, 5) of s; the null substring if none
//     if (re.status() != 0) ...        // the pattern did not compile; it matches nothing
//
// Syntax: literal characters; `.` (any character but newline); `[...]` and `[^...]` classes
// with ranges; `^` as the first pattern character (the search start); `$` as the last one (a
// newline or the end of the text); `*`, `+` and `?` after one element. A backslash makes the
// next character literal or gives a control character: \b \e \f \n \r \s (blank) \t, \xHHH
// (hexadecimal), \^C (control-C), \ooo (octal). A newline in the pattern ends it.
//
// Repetitions are greedy: `*` and `+` take as many characters as they can and give them back
// one at a time when the rest of the pattern fails; `?` takes its character when it can and
// never gives it back ("a?ab" does not match "ab"). The first position that matches wins.
//
// Choices made where the definition leaves room:
//  - a `-` at the end of a class or of the pattern ("[a-]", "[a-") is a literal `-`;
//  - a search start below 0 or beyond the string's length finds nothing;
//  - the text searched ends at the string's first NUL character at or after the start;
//  - characters 0x80 and above are looked up in a class by their low 7 bits, and a byte equal
//    to one of the code values below cannot be a literal (it acts as that code);
//  - the matcher remembers which (element, position) states have failed, so a search costs
//    time linear in the text length for a given pattern, and it never recurses: any pattern
//    on any text, however long, is searched without deep stacks or exponential backtracking;
//  - a search reads only as far as it needs: the end of the text (its first NUL) is found
//    while matching, a code that begins with literal characters jumps to where they occur,
//    other codes skip positions whose character cannot begin a match, and a search stops as
//    soon as the literal characters every match must hold no longer occur. Walking every
//    match through one buffer therefore costs time in proportion to the buffer's length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zt/zt_export.h"

class ZtCString;

class ZT_API ZtRegexp {
 public:
  /// Size of the compiled-pattern buffer, in bytes.
  static constexpr std::uint16_t maxpat = 128;

  /// Byte values of the compiled code. A class is its code byte followed by a 16-byte bitmap
  /// (bit c % 8 of byte c / 8 for each 7-bit character c); an operator byte stands before the
  /// element it applies to; a 0 byte ends the code. Any other byte is a literal.
  enum : unsigned char {
    lineStart = 0xDE,  // ^ at the very start: matches only at the search start
    lineEnd = 0xA4,    // $ as the last pattern character: a newline or the end of the text
    anyChar = 0xAE,    // .
    charClass = 0xDB,  // [...]
    starOp = 0xAA,     // * : zero or more of the next element
    plusOp = 0xAB,     // + : one or more of the next element
    optionOp = 0xBF,   // ? : zero or one of the next element
  };

  /// Compilation status values (see status()).
  enum : int {
    statusOk = 0,         // compiled
    statusEmpty = 1,      // empty, or begins with a newline, *, + or ?
    statusNoBuffer = 2,   // there was no buffer to compile into
    statusTooLong = 3,    // needs more than 127 bytes of code, or an operator follows ^ or
                          // another operator
  };

  /// Allocates the code buffer and compiles `pattern` (a null pointer is the empty pattern).
  /// If the buffer cannot be allocated, MAIN_NOMEM is reported and the status is 2.
  explicit ZtRegexp(const char* pattern);
  /// Lets a pattern literal initialise an expression: `ZtRegexp digits = "[0-9]+";`. (The
  /// pointer form stays explicit, so that a literal 0 in `s(0, 3)` is never a pattern.)
  template <std::size_t N>
  ZtRegexp(const char (&pattern)[N]) : ZtRegexp(static_cast<const char*>(pattern)) {}
  ZtRegexp(const ZtRegexp& r);
  ~ZtRegexp();

  /// Copies the code and status of `r` (nothing for self-assignment).
  ZtRegexp& operator=(const ZtRegexp& r);
  /// Recompiles with a new pattern in a fresh buffer.
  ZtRegexp& operator=(const char* pattern);

  /// Compiles `pattern` into the current buffer and returns the new status. A pattern that
  /// fails to compile leaves a code that matches nothing.
  int genPattern(const char* pattern);
  /// Replaces the buffer by a new one holding all maxpat bytes of `r`'s code, and takes its
  /// status (nothing when `r` is this object).
  void copyPattern(const ZtRegexp& r);

  /// The status of the last compilation (0 = good); reading it resets it to 0.
  int status();

  /// The compiled code: maxpat bytes (null only when no buffer could be allocated).
  const unsigned char* pattern() const { return pattern_; }

  /// Searches `s` from position `start`. Returns the position of the first match and stores
  /// its length in *length, or returns -1 and stores 0. `length` may be null.
  int index(const ZtCString& s, int* length, int start = 0) const;
  /// The same search on the `n` characters at `text` (the text ends at its first NUL).
  int index(const char* text, unsigned n, int* length, int start = 0) const;

 private:
  unsigned char* pattern_;  // maxpat bytes of compiled code; owned
  std::uint16_t status_;
};
