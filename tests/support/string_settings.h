// Test support: puts back the calling client's string settings (case, paranoid check, skipping
// white space, initial capacity, resize increment, maximum waste) when a test that changed
// them ends.
//
//     zt::test::StringSettingsGuard keep;
//     ZtCString::resizeIncrement(1);   // undone when `keep` goes
#pragma once

#include "zt/text/c_string.h"

namespace zt::test {

class StringSettingsGuard {
 public:
  StringSettingsGuard()
      : cs_(ZtCString::getCaseSensitiveFlag()),
        pc_(ZtCString::getParanoidCheckFlag()),
        sw_(ZtCString::getSkipWhitespaceFlag()),
        ic_(ZtCString::getInitialCapacity()),
        ri_(ZtCString::getResizeIncrement()),
        mw_(ZtCString::getMaxWaste()) {}
  ~StringSettingsGuard() {
    ZtCString::setCaseSensitive(cs_);
    ZtCString::setParanoidCheck(pc_);
    ZtCString::skipWhitespace(sw_);
    ZtCString::initialCapacity(ic_);
    ZtCString::resizeIncrement(ri_);
    ZtCString::maxWaste(mw_);
  }
  StringSettingsGuard(const StringSettingsGuard&) = delete;
  StringSettingsGuard& operator=(const StringSettingsGuard&) = delete;

 private:
  int cs_, pc_, sw_;
  unsigned ic_, ri_, mw_;
};

}  // namespace zt::test
