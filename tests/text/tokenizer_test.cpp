#include "zt/text/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tokens of `text` for a list of delimiter sets (null entries use the default set), then
// one more call with the defaults; a null substring shows as "<null>".
std::vector<std::string> tokens(const ZtCString& text, std::vector<const char*> sets) {
  ZtTokenizer next(text);
  std::vector<std::string> out;
  for (const char* set : sets) {
    ZtCSubString t = set ? next(set) : next();
    out.push_back(t.isNull() ? "<null>" : std::string(ZtCString(t)));
  }
  return out;
}

using Tokens = std::vector<std::string>;

TEST(Tokenizer, DefaultDelimitersAreBlankTabAndNewline) {
  EXPECT_EQ(tokens("  alpha beta\tgamma  ", {nullptr, nullptr, nullptr, nullptr, nullptr}),
            (Tokens{"alpha", "beta", "gamma", "<null>", "<null>"}));
  EXPECT_EQ(tokens("one\ntwo", {nullptr, nullptr, nullptr}), (Tokens{"one", "two", "<null>"}));
}

TEST(Tokenizer, EachCallNamesItsOwnDelimiters) {
  // The ',' after "a" is not consumed by the first call and is no delimiter of the second.
  EXPECT_EQ(tokens("a,b;;c", {",", ";", ";", ";"}), (Tokens{"a", ",b", "c", "<null>"}));
  EXPECT_EQ(tokens("k=v; x=y", {"=", ";", "; =", ";"}), (Tokens{"k", "=v", "x", "=y"}));
}

TEST(Tokenizer, EmptyAndDelimiterOnlyStringsHaveNoTokens) {
  EXPECT_EQ(tokens("", {nullptr, ","}), (Tokens{"<null>", "<null>"}));
  EXPECT_EQ(tokens(" \t\n ", {nullptr}), (Tokens{"<null>"}));
}

TEST(Tokenizer, TokensAreSpansOfTheString) {
  ZtCString s("ab  cd");
  ZtTokenizer next = s;
  next();
  ZtCSubString t = next();
  EXPECT_EQ(t.start(), 4);
  EXPECT_EQ(t.length(), 2u);
  EXPECT_EQ(t.string(), &s);
}

TEST(Tokenizer, EmptyDelimiterSetGivesTheRestAsOneToken) {
  EXPECT_EQ(tokens("a b c", {nullptr, ""}), (Tokens{"a", " b c"}));
  ZtCString s("x y");
  ZtTokenizer next(s);
  EXPECT_EQ(std::string(ZtCString(next(nullptr))), "x y");
}

TEST(Tokenizer, StopsAtTheFirstNul) {
  EXPECT_EQ(tokens(ZtCString(std::string("ab\0cd", 5)), {nullptr, nullptr}), (Tokens{"ab", "<null>"}));
}

TEST(Tokenizer, StringThatShrankIsReadOnlyInsideItsCharacters) {
  ZtCString s("alpha beta gamma");
  ZtTokenizer next(s);
  next();
  next();
  s = "short";
  EXPECT_TRUE(next().isNull());
}

}  // namespace
