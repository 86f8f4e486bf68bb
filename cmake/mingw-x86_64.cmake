# The 64-bit Windows test build (not a deliverable).
set(SINCSCALE_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
