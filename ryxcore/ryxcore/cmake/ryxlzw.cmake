# libryxlzw: the LZW format module and the exported LZW codec.
uvo_add_module(ryxlzw
  SOURCES src/ryxlzw.cpp src/ryxlzwimp.cpp
  LIBS ryxfiltermodule)
target_include_directories(ryxlzw PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
