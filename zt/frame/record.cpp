// The report of a record's typed pointer field that met an object of another class.
#include "zt/frame/record.h"

void zt::detail::reportForeignField(ZtClassID got, ZtClassID where) noexcept {
  ZtThrow(ZtErrObject(MAIN_ID, sevWarning, where), static_cast<unsigned short>(got), static_cast<unsigned short>(0));
}
