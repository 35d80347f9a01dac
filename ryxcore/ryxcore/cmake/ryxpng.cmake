# libryxpng: PNG images read and written through libpng 1.6.
find_package(PNG REQUIRED)
uvo_add_module(ryxpng
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxpng.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxpng_io.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxpng_read.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxpng_write.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/codec_bytes.cpp
  LIBS PNG::PNG)
