# The 32-bit Windows deliverables.
set(SINCSCALE_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
