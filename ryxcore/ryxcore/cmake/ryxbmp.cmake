# libryxbmp: uncompressed BMP images, read through the host's byte stream (a
# function source is gathered into memory first).
uvo_add_module(ryxbmp
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxbmp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxbmp_read.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxbmp_write.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/codec_bytes.cpp)
