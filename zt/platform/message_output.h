// Message output: how the default error handler shows a message. There is no message box
// here; the caption and the text go to standard error as one line, "Caption: text".
#pragma once

#include "zt/zt_export.h"

namespace zt::platform {

/// Writes `caption`, ": ", `text` and a newline to standard error, in one write, and flushes.
ZT_API void showMessage(const char* caption, const char* text) noexcept;

}  // namespace zt::platform
