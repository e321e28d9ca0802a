// Test support for the collection model tests: the bytes that an outermost save to a binary
// stream writes for a collection of ZtCollectableInt items, built by hand from the order the
// items are stored in, so a test can compare a collection's stored form byte for byte.
//
//     intCollectionBytes(0x805E, {&five, &five})
//       // 3a 5e 80 7b 02 00  3a 0a 80 7b 05 00 7d  40 02 00  7d
//
// The collection is object 1; each item is written in full the first time it is met (and
// numbered from 2 on), and as the at sign with its number every further time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zt/frame/simple_collectables.h"

namespace zt::test {

inline std::string intCollectionBytes(ZtClassID id, const std::vector<ZtCollectable*>& items) {
  std::string out;
  auto u16 = [&out](unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  out += ':';
  u16(id);
  out += '{';
  u16(static_cast<unsigned>(items.size()));
  std::map<const ZtCollectable*, unsigned> number;
  unsigned next = 2;
  for (ZtCollectable* item : items) {
    auto seen = number.find(item);
    if (seen != number.end()) {
      out += '@';
      u16(seen->second);
      continue;
    }
    number[item] = next++;
    out += ':';
    u16(0x800A);
    out += '{';
    u16(static_cast<unsigned>(static_cast<ZtCollectableInt*>(item)->value()) & 0xFFFF);
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace zt::test
