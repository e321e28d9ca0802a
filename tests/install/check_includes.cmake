# Fails when SOURCE does not include each of HEADERS (a ;-list of zt/... paths) as <header>.
#   cmake -DSOURCE=every_header.cpp "-DHEADERS=zt/zt.h;zt/frame/error.h" -P check_includes.cmake
file(READ ${SOURCE} text)
set(missing)
foreach(header ${HEADERS})
  string(FIND "${text}" "#include <${header}>" at)
  if(at EQUAL -1)
    list(APPEND missing ${header})
  endif()
endforeach()
if(missing)
  string(REPLACE ";" " " missing "${missing}")
  message(FATAL_ERROR "${SOURCE} does not include: ${missing}\n(include each and call one of its functions)")
endif()
