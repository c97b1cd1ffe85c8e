# Writes the header that names the commit `tarvex --version` was built from:
# run at every build (cli/CMakeLists.txt), it rewrites the header only when the
# commit or its dirty mark changed, so that an unchanged commit rebuilds nothing.
#   cmake -DGIT=git -DSOURCE=<checkout> -DHEADER=<header> -P Commit.cmake
set(commit "")
if(GIT)
  execute_process(COMMAND ${GIT} describe --always --dirty --abbrev=12 WORKING_DIRECTORY ${SOURCE}
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(commit "")
  endif()
endif()
if(commit STREQUAL "")
  set(commit "unknown (not built from a git checkout)")
endif()
set(text "#pragma once\n// The commit this build was made from (cli/Commit.cmake).\n#define TARVEX_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS ${HEADER})
  file(READ ${HEADER} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${HEADER} "${text}")
endif()
