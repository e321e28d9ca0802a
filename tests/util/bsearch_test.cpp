/*
 * Checks that _Ztbsearch answers the first element equal to the key or, when there is none, the
 * place where the key would be inserted. positionOf turns the returned pointer into an index, so a
 * key above every element gives the array's length.
 */
#include "zt/util/bsearch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int compareInts(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

long positionOf(int key, const std::vector<int>& v) {
  auto* p = static_cast<const int*>(
      _Ztbsearch(&key, v.data(), static_cast<unsigned>(v.size()), sizeof(int), compareInts));
  return p - v.data();
}

TEST(Bsearch, AnswersFirstEqualOrInsertionPoint) {
  const std::vector<int> v{1, 3, 3, 3, 7};
  struct Case {
    int key;
    long expected;
  } cases[] = {{3, 1}, {4, 4}, {9, 5}, {0, 0}, {1, 0}, {7, 4}, {2, 1}};
  for (const auto& c : cases) EXPECT_EQ(positionOf(c.key, v), c.expected) << "key " << c.key;
}

TEST(Bsearch, EmptyAndSingleElementArrays) {
  int key = 5;
  int dummy = 0;
  EXPECT_EQ(_Ztbsearch(&key, &dummy, 0, sizeof(int), compareInts), &dummy);
  EXPECT_EQ(positionOf(5, {5}), 0);
  EXPECT_EQ(positionOf(6, {5}), 1);
  EXPECT_EQ(positionOf(4, {5}), 0);
}

TEST(Bsearch, MatchesTheFirstNotLessElementOnEveryKeyOfRunsOfDuplicates) {
  // Runs of every length against a straightforward scan.
  std::vector<int> v;
  // Each even number value * 2 appears value % 4 times: 2 once, 4 twice, 6 three times, 8 not at
  // all. Odd keys are absent, and keys -1 and 25 lie beyond both ends.
  for (int value = 0; value < 12; ++value)
    for (int k = 0; k < value % 4; ++k) v.push_back(value * 2);
  for (int key = -1; key < 26; ++key) {
    long expected = 0;
    while (expected < static_cast<long>(v.size()) && v[expected] < key) ++expected;
    EXPECT_EQ(positionOf(key, v), expected) << "key " << key;
  }
}

}  // namespace
