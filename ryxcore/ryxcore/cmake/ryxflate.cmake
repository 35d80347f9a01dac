# libryxflate: the Flate format module on zlib.
find_package(ZLIB REQUIRED)
uvo_add_module(ryxflate
  SOURCES src/ryxflate.cpp src/flate_stream.cpp
  LIBS ryxfiltermodule ZLIB::ZLIB)
