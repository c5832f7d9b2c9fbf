# The player's sources that need no thread, window or outside library, by the library they belong
# to. The plug-in's libraries (CMakeLists.txt here and sound/CMakeLists.txt) and the web player's
# module (web/CMakeLists.txt, an emscripten build) are both built from these lists.
set(PLUGIN_CORE_PORTABLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/embed_parameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_processing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_parser_source.cpp)
set(PLUGIN_NPAPI_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_picture.cpp)
set(PLUGIN_SOUND_PORTABLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sound/mpeg_task_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound/sound_decoder.cpp)
