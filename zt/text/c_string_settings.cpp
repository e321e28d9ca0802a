// The string's per-client settings: case sensitivity, the paranoid check, white-space
// skipping and the three figures of the capacity rule, each read and changed in the calling
// client's settings record.
#include <utility>

#include "zt/text/c_string.h"
#include "zt/text/string_detail.h"

using namespace zt::detail::strings;

// ---------------------------------------------------------------------------------------
// Per-client settings

int ZtCString::getCaseSensitiveFlag() { return settings().caseSensitive; }
int ZtCString::setCaseSensitive(int on) { return std::exchange(settings().caseSensitive, zt::detail::settingFlag(on)); }

int ZtCString::getParanoidCheckFlag() { return settings().paranoidCheck; }
int ZtCString::setParanoidCheck(int on) { return std::exchange(settings().paranoidCheck, zt::detail::settingFlag(on)); }

int ZtCString::getSkipWhitespaceFlag() { return settings().skipWhitespace; }
int ZtCString::skipWhitespace(int on) { return std::exchange(settings().skipWhitespace, zt::detail::settingFlag(on)); }

unsigned ZtCString::getInitialCapacity() { return settings().initialCapacity; }
unsigned ZtCString::initialCapacity(unsigned n) { return std::exchange(settings().initialCapacity, n); }

unsigned ZtCString::getResizeIncrement() { return settings().resizeIncrement; }
unsigned ZtCString::resizeIncrement(unsigned n) { return std::exchange(settings().resizeIncrement, n); }

unsigned ZtCString::getMaxWaste() { return settings().maxWaste; }
unsigned ZtCString::maxWaste(unsigned n) { return std::exchange(settings().maxWaste, n); }
