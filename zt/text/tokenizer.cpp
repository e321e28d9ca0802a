#include "zt/text/tokenizer.h"

#include <cstring>

namespace {

// Whether c is one of the delimiters (the set's terminating NUL is not one).
bool isDelimiter(const char* set, char c) {
  return set != nullptr && c != '\0' && std::strchr(set, c) != nullptr;
}

}  // namespace

ZtTokenizer::ZtTokenizer(const ZtCString& s) noexcept : string_(&s), place_(-1) {}

ZtCSubString ZtTokenizer::operator()() { return (*this)(" \t\n"); }

ZtCSubString ZtTokenizer::operator()(const char* delimiters) {
  const ZtCSubString none(string_, -1, 0);
  const char* text = string_->data();
  // The characters end at the first NUL or at the length, whichever comes first.
  const int n = static_cast<int>(string_->length());
  if (place_ < 0) place_ = 0;
  if (place_ >= n || text[place_] == '\0') return none;
  while (place_ < n && isDelimiter(delimiters, text[place_])) ++place_;
  if (place_ >= n || text[place_] == '\0') return none;
  const int start = place_;
  while (place_ < n && text[place_] != '\0' && !isDelimiter(delimiters, text[place_])) ++place_;
  return ZtCSubString(string_, start, static_cast<unsigned>(place_ - start));
}
