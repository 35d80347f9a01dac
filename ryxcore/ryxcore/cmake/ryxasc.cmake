# libryxasc: the ASCII85 format module and the exported ASCII85 encoder.
uvo_add_module(ryxasc
  SOURCES src/ryxasc85.cpp src/asc85_codec.cpp
  LIBS ryxfiltermodule)
target_include_directories(ryxasc PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
