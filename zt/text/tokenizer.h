// ZtTokenizer: walks through a string one token at a time. Each call names its own delimiter
// characters (blank, tab and newline by default) and returns the next run of characters that
// are not delimiters, as a substring of the string.
//
//     ZtCString s("a,b;;c");
//     ZtTokenizer next(s);
//     next(",");   // "a"
//     next(";");   // ",b": the ',' after "a" was not consumed and is no ';' delimiter
//     next(";");   // "c"
//     next();      // the null substring: no token left
//
// The delimiter that ends a token is not consumed; the next call skips the delimiters of its
// own set first. For the tokenizer the string's characters end at its first NUL. The
// tokenizer keeps the position of its next search as an index, so a string changed while it
// is tokenized is still read only inside its current characters. The string must outlive the
// tokenizer and every substring it returned.
#pragma once

#include "zt/text/c_string.h"
#include "zt/text/substring.h"
#include "zt/zt_export.h"

class ZT_API ZtTokenizer {
 public:
  /// Remembers `s` (not copied, not owned); the first call starts at its first character.
  ZtTokenizer(const ZtCString& s) noexcept;

  /// The next token delimited by the characters of `delimiters`; the null substring (start
  /// -1) when no token is left. A null `delimiters` is an empty set (the rest is one token).
  ZtCSubString operator()(const char* delimiters);
  /// The next token delimited by blank, tab and newline.
  ZtCSubString operator()();

 private:
  const ZtCString* string_;
  int place_;  // where the next search starts; -1 before the first call
};
