/*
 * Reads and edits part of a parent string through a start and an extent, holding no characters
 * itself. Edits follow one order: rule out the null span, check the bounds against the parent's
 * present length, call cow() on the parent, then write to its buffer. Error reports may return, so
 * the code after them still has to back out without touching text. Both equality operators share
 * one comparison, and the four character operators share one lookup.
 */
#include "zt/text/substring.h"

#include <cstring>

#include "zt/frame/client_settings.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/platform/ascii.h"
#include "zt/text/c_string.h"

using zt::detail::asciiLower;
using zt::detail::asciiUpper;

bool ZtCSubString::insideString() const {
  const unsigned len = str_->length();
  // The sign test must come before the casts. Subtracting from the length avoids a wrapping sum:
  // with length 5, start 3 and extent 4294967294, start plus extent would wrap to 1 and pass,
  // whereas 5 - 3 = 2 rejects it.
  if (begin_ >= 0 && static_cast<unsigned>(begin_) <= len && extent_ <= len - static_cast<unsigned>(begin_))
    return true;
  subStringError(len, begin_, extent_);
  return false;
}

void ZtCSubString::subStringError(unsigned length, int start, unsigned extent) const {
  ZtThrow(ZtErrObject(MAIN_SUBSTRING, sevFatal, ZT_ID_CSUBSTRING), start, extent, length);
}

void ZtCSubString::assertElement(int i) const {
  if (i < 0 || static_cast<unsigned>(i) >= extent_)
    ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_CSUBSTRING), i, static_cast<int>(extent_) - 1);
}

ZtCSubString& ZtCSubString::operator=(const ZtCString& s) {
  if (isNull() || !insideString() || !str_->cow()) return *this;
  // Taken after cow(): when s is the parent itself its characters may just have moved.
  str_->rep_->splice(static_cast<unsigned>(begin_), extent_, s.data(), s.length());
  return *this;
}

ZtCSubString& ZtCSubString::operator=(const char* s) {
  if (isNull()) return *this;
  return *this = ZtCString(s);
}

ZtCSubString& ZtCSubString::replaceWith(const ZtCSubString& ss) {
  if (isNull()) return *this;
  // The temporary holds its own text before the splice begins, so the two spans may overlap.
  return *this = ZtCString(ss);
}

bool ZtCSubString::equalsBytes(const char* s, unsigned n) const {
  if (isNull()) return n == 0;  // extent 0 against the empty text
  // A span outside its string is reported whatever it is compared with.
  if (!insideString() || n != extent_) return false;
  const char* p = str_->data() + begin_;
  if (ZtCString::getCaseSensitiveFlag()) return std::memcmp(p, s, n) == 0;
  for (unsigned i = 0; i < n; ++i)
    if (asciiLower(static_cast<unsigned char>(p[i])) != asciiLower(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool ZtCSubString::operator==(const char* s) const {
  return equalsBytes(s ? s : "", s ? static_cast<unsigned>(std::strlen(s)) : 0);
}

bool ZtCSubString::operator==(const ZtCString& s) const { return equalsBytes(s.data(), s.length()); }

void ZtCSubString::mapCase(bool upper) {
  if (isNull() || !insideString() || !str_->cow()) return;
  char* p = str_->rep_->buf() + begin_;
  for (unsigned i = 0; i < extent_; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    p[i] = static_cast<char>(upper ? asciiUpper(c) : asciiLower(c));
  }
}

void ZtCSubString::toLower() { mapCase(false); }

void ZtCSubString::toUpper() { mapCase(true); }

const char* ZtCSubString::charAt(int i, bool checkExtent) const {
  // A null span has extent 0, so checked access reports an index error here, while unchecked
  // access gets a null pointer below without a report.
  if (checkExtent && (i < 0 || static_cast<unsigned>(i) >= extent_)) {
    assertElement(i);
    return nullptr;
  }
  if (isNull() || !insideString()) return nullptr;
  // Unchecked access may leave the span, but never the string.
  const long long at = static_cast<long long>(begin_) + i;
  const unsigned len = str_->length();
  // For span (6, 5) of "hello world", i = -6 gives 0 and reaches the 'h', while i = 5 gives 11,
  // the length, and is reported.
  if (at < 0 || at >= static_cast<long long>(len)) {
    subStringError(len, static_cast<int>(at), 1);
    return nullptr;
  }
  return str_->data() + at;
}

char* ZtCSubString::charAt(int i, bool checkExtent) {
  const char* p = static_cast<const ZtCSubString*>(this)->charAt(i, checkExtent);
  if (!p) return nullptr;
  // The position is kept as an offset because cow() may move the characters, which would leave p
  // pointing into the old buffer.
  const auto offset = p - str_->data();
  if (!str_->cow()) return nullptr;
  return str_->rep_->buf() + offset;
}

char& ZtCSubString::operator[](int i) {
  char* p = charAt(i, true);
  return p ? *p : zt::detail::scratchChar();
}

char ZtCSubString::operator[](int i) const {
  const char* p = charAt(i, true);
  return p ? *p : '\0';
}

char& ZtCSubString::operator()(int i) {
  char* p = charAt(i, false);
  return p ? *p : zt::detail::scratchChar();
}

char ZtCSubString::operator()(int i) const {
  const char* p = charAt(i, false);
  return p ? *p : '\0';
}
