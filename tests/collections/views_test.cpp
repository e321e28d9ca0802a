// Typed views: items<T>, entries and keys hand out the classes a program stored, and report
// (never cast) an item of another class.
#include "zt/collections/views.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "zt/zt.h"

namespace {

TEST(Views, ItemsHandsOutTheStoredClass) {
  ZtCollectableString a("apple"), b("pear");
  ZtSet set(8);
  set.insert(&a);
  set.insert(&b);
  std::vector<std::string> names;
  for (ZtCollectableString* s : zt::items<ZtCollectableString>(set)) names.push_back(s->value().str());
  // Sorting takes the set's own walking order out of the comparison, so the check holds whatever
  // order the items are handed out in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "pear"}));
}

TEST(Views, AnItemOfAnotherClassIsReportedAndHandedOutAsNull) {
  zt::test::ErrorCapture errors;
  ZtCollectableString a("apple");
  ZtCollectableInt seven(7);
  ZtSlistCollectables list;  // lists keep null items
  list.insert(&a);
  list.insert(&seven);
  list.insert(nullptr);
  std::vector<ZtCollectableString*> seen;
  for (ZtCollectableString* s : zt::items<ZtCollectableString>(list)) seen.push_back(s);
  // One result per item, in list order: &a passes through, the int comes out as null, and the
  // stored null stays null. A mismatch does not end the walk.
  EXPECT_EQ(seen, (std::vector<ZtCollectableString*>{&a, nullptr, nullptr}));
  ASSERT_EQ(errors.count(), 1u);  // the int; the null item is not a report
  EXPECT_EQ(errors.last().code, MAIN_ID);
  EXPECT_EQ(errors.last().severity, sevWarning);
  // The report carries the class of the collection being walked, not that of the offending item;
  // the item's class appears only in the text.
  EXPECT_EQ(errors.last().classID, list.isA());
  // 32778 is 0x800A, the int's identifier, and 32779 is 0x800B, the string's.
  EXPECT_EQ(errors.last().text, "[ID] Unexpected class ID 32778; should be 32779");
}

TEST(Views, EntriesGiveKeysAndValuesWithStructuredBindings) {
  ZtCollectableString tea("tea"), milk("milk");
  ZtCollectableInt three(3), one(1);
  ZtHashDictionary prices;
  prices.insertKeyAndValue(&tea, &three);
  prices.insertKeyAndValue(&milk, &one);
  // A std::map orders by key, so the hash dictionary's walking order does not matter here.
  std::map<std::string, int> seen;
  for (auto [key, value] : zt::entries<ZtCollectableString, ZtCollectableInt>(prices))
    seen[key->value().str()] = value->value();
  EXPECT_EQ(seen, (std::map<std::string, int>{{"milk", 1}, {"tea", 3}}));

  // Without type arguments each pair still unpacks; a pair adds 1 only when both halves are
  // non-null, so 2 means both entries arrived whole.
  int untyped = 0;
  for (auto [key, value] : zt::entries(prices)) untyped += key != nullptr && value != nullptr;
  EXPECT_EQ(untyped, 2);

  // The same key and value objects go in again, tea first; getting milk first shows that the walk
  // follows key order, not insertion order.
  ZtBTreeDictionary sorted;
  sorted.insertKeyAndValue(&tea, &three);
  sorted.insertKeyAndValue(&milk, &one);
  std::vector<std::string> order;
  for (auto [key, value] : zt::entries<ZtCollectableString>(sorted)) order.push_back(key->value().str());
  EXPECT_EQ(order, (std::vector<std::string>{"milk", "tea"}));
  std::vector<std::string> keys;
  for (ZtCollectableString* k : zt::keys<ZtCollectableString>(sorted)) keys.push_back(k->value().str());
  EXPECT_EQ(keys, order);
}

TEST(Views, ATypedEntryOfTheWrongClassIsReported) {
  zt::test::ErrorCapture errors;
  ZtCollectableString key("k");
  ZtCollectableString notAnInt("v");
  ZtHashDictionary d;
  d.insertKeyAndValue(&key, &notAnInt);
  // Only the mismatched half becomes null: the pair is still handed out with its key intact.
  for (auto [k, v] : zt::entries<ZtCollectableString, ZtCollectableInt>(d)) {
    EXPECT_EQ(k, &key);
    EXPECT_EQ(v, nullptr);
  }
  // The matching key adds no report. This count also proves that the loop ran, since its checks
  // would pass silently on an empty walk.
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_ID);
  EXPECT_EQ(errors.last().classID, d.isA());
}

}  // namespace
