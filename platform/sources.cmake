# The platform sources that need no thread, window or outside library: the wave output's queue of
# blocks. platform's libraries (CMakeLists.txt here) and the web player's module
# (web/CMakeLists.txt, an emscripten build) are both built from this list.
set(PLATFORM_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave/wave_output.cpp)
