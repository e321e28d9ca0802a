// A second reading of ZtTokenizer: a plain model of the token walk (skip the run of
// delimiters, take the run of non-delimiters, leave the delimiter after it) compared with the
// library, call by call, on fixed sequences and on seeded random strings and delimiter sets.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zt/text/c_string.h"
#include "zt/text/substring.h"
#include "zt/text/tokenizer.h"

namespace {

struct Token {
  int start;
  unsigned length;
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << "(" << t.start << ", " << t.length << ")";
}

// The walk over `text`, whose characters end at its first NUL.
class ModelTokenizer {
 public:
  explicit ModelTokenizer(const std::string& text) : end_(text.find('\0')), text_(text) {
    if (end_ == std::string::npos) end_ = text.size();
  }

  Token next(const std::string& delimiters) {
    auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string::npos; };
    if (place_ == end_) return {-1, 0};
    while (place_ < end_ && isDelimiter(text_[place_])) ++place_;
    if (place_ == end_) return {-1, 0};
    std::size_t begin = place_;
    while (place_ < end_ && !isDelimiter(text_[place_])) ++place_;
    return {static_cast<int>(begin), static_cast<unsigned>(place_ - begin)};
  }

 private:
  std::size_t place_ = 0;
  std::size_t end_;
  const std::string& text_;
};

// Each call: a delimiter set, or none for the default set (blank, tab, newline).
using Calls = std::vector<std::optional<std::string>>;

void compare(const std::string& text, const Calls& calls) {
  ZtCString s(text);
  ZtTokenizer next(s);
  ModelTokenizer model(text);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + (calls[k] ? " with \"" + *calls[k] + "\"" : " with the default set"));
    ZtCSubString got = calls[k] ? next(calls[k]->c_str()) : next();
    Token want = model.next(calls[k] ? *calls[k] : std::string(" \t\n"));
    ASSERT_EQ((Token{got.start(), got.length()}), want);
  }
}

TEST(TokenizerModel, FixedSequences) {
  const std::optional<std::string> dflt;
  struct Case {
    std::string text;
    Calls calls;
  };
  const Case cases[] = {
      {"  alpha beta\tgamma  ", {dflt, dflt, dflt, dflt, dflt}},
      {"a,b;;c", {",", ";", ";", ";"}},
      {"", {dflt, ",", dflt}},
      {"   ", {dflt, dflt}},
      {"word", {dflt, dflt}},
      {"a,,b", {",", ",", ",", ","}},
      {"a b", {"", dflt, dflt}},             // an empty set takes the rest as one token
      {"a b,c d", {dflt, ",", ",", dflt}},   // switching sets between tokens
      {std::string("ab\0cd", 5), {dflt, dflt}},  // the characters end at the first NUL
      {std::string("\0ab", 3), {dflt}},
      {"\n\tx\n", {dflt, dflt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    compare(c.text, c.calls);
  }
}

TEST(TokenizerModel, AgreesOnRandomStringsAndSets) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', ' ', ',', ';', '\t', '\n', 'a'};
  const std::optional<std::string> sets[] = {std::nullopt, " ", ",", ";", ",;", "", "a", " \t\n,", ";a"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t n = rng() % 12; n > 0; --n) text += alphabet[rng() % sizeof alphabet];
    if (rng() % 16 == 0) text.insert(rng() % (text.size() + 1), 1, '\0');
    Calls calls;
    for (std::size_t n = 1 + rng() % 8; n > 0; --n) calls.push_back(sets[rng() % std::size(sets)]);
    SCOPED_TRACE("round " + std::to_string(round));
    compare(text, calls);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
