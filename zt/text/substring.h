// ZtCSubString: a span (start, extent) of the characters of a ZtCString, named without
// copying them. The string's slicing and search operators, strip(), the regular-expression
// operators and the tokenizer hand them out. Through a substring a caller reads or changes
// single characters, replaces the whole span, changes its case, compares it with text, or
// copies it into a new string with ZtCString(const ZtCSubString&).
//
//     ZtCString s("hello world");
//     s(6, 5) = "there";               // "hello there"
//     s.subString("llo") == "llo";     // true
//     ZtCString word = s(0, 5);        // "hello", a string of its own
//
// The null substring (start -1, extent 0) is what a failed search gives; operations that
// change text do nothing on it. A substring refers to its string, so it is valid only while
// that string exists. Changing the string through a substring makes the string's
// representation private first, so other handles sharing it keep the old text. After an
// assignment of text the substring keeps its old start and extent.
//
// Text goes into a span only through assignment from a ZtCString or a character array (and
// replaceWith() from another span). Assigning one ZtCSubString to another does not touch any
// text: like a copy, it makes the target name the source's span.
//
// A span that does not lie inside its string (it was made so, or the string has since become
// shorter) is never read or written through: each operation reports MAIN_SUBSTRING (fatal by
// default) and, when the error handler returns, does nothing (comparisons answer false,
// character access answers a scratch character).
#pragma once

#include "zt/util/memory_pool.h"
#include "zt/zt_export.h"

class ZtCString;

class ZT_API ZtCSubString : public ZtMemoryPool {
 public:
  /// The span (start, extent) of `s`; not checked here. A negative start makes the null
  /// substring.
  ZtCSubString(const ZtCString* s, int start, unsigned extent) noexcept
      : str_(const_cast<ZtCString*>(s)), begin_(start < 0 ? -1 : start), extent_(start < 0 ? 0 : extent) {}
  ZtCSubString(const ZtCSubString&) noexcept = default;
  /// Rebinds this substring to the other one's span (string, start and extent), as a copy
  /// does; no text changes. So `t = next()` in a tokenizer loop moves to the next token, and
  /// substrings may be kept in containers, erased and swapped.
  ZtCSubString& operator=(const ZtCSubString&) noexcept = default;

  /// Replaces the span's characters in the string by those of `s` (all of them, NULs
  /// included). Nothing happens on the null substring.
  ZtCSubString& operator=(const ZtCString& s);
  /// The same with the characters of `s` up to its NUL (null: none).
  ZtCSubString& operator=(const char* s);
  /// Replaces this span's characters by a copy of the other span's characters; the two may
  /// belong to the same string. (Plain assignment of one substring to another rebinds
  /// instead; this is the text copy.)
  ZtCSubString& replaceWith(const ZtCSubString& ss);

  /// True when `s` (up to its NUL) has exactly the span's characters; case is ignored when
  /// the case setting is 0.
  bool operator==(const char* s) const;
  bool operator==(const ZtCString& s) const;

  /// Maps the span's letters to lower (upper) case in the string.
  void toLower();
  void toUpper();

  /// Character `i` of the span, checked against the extent (MAIN_INDEX, fatal by default).
  char& operator[](int i);
  char operator[](int i) const;
  /// Character `i` of the span, not checked against the extent; it must still lie inside the
  /// string (MAIN_SUBSTRING otherwise).
  char& operator()(int i);
  char operator()(int i) const;
  /// Reports MAIN_INDEX unless 0 <= i < length().
  void assertElement(int i) const;
  /// Reports MAIN_SUBSTRING for the span (start, extent) of a string of `length`
  /// characters; for callers that validate spans themselves.
  void subStringError(unsigned length, int start, unsigned extent) const;

  /// Position of the first character in the string; -1 for the null substring.
  int start() const noexcept { return begin_; }
  /// Number of characters (the extent).
  unsigned length() const noexcept { return extent_; }
  unsigned extent() const noexcept { return extent_; }
  bool isNull() const noexcept { return begin_ < 0; }
  /// The string this span belongs to.
  const ZtCString* string() const noexcept { return str_; }

 private:
  friend class ZtCString;
  /// True when the span lies inside the string; reports MAIN_SUBSTRING when it does not.
  /// Not for the null substring.
  bool insideString() const;
  /// Checks what a single-character access at `i` needs; reports and answers null when the
  /// character may not be touched.
  char* charAt(int i, bool checkExtent);
  const char* charAt(int i, bool checkExtent) const;
  void mapCase(bool upper);
  /// Both equality operators: the span against the `n` characters at `s` (case setting
  /// applies); a span outside its string is reported and answers false.
  bool equalsBytes(const char* s, unsigned n) const;

  ZtCString* str_;
  int begin_;
  unsigned extent_;
};

// A substring is of no use without its string: including either header gives both.
#include "zt/text/c_string.h"
