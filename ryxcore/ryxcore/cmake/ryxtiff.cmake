# libryxtiff: TIFF files (strips and tiles, every page) and headerless CCITT
# G3 and G4 streams through libtiff; JPEG strips written with libjpeg-turbo so
# that the caller's quantisation tables and sampling factors are kept.
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
uvo_add_module(ryxtiff
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxtiff.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxtiff_stream.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxtiff_read.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxtiff_write.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxtiff_jpeg.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxtiff_fax.cpp
  LIBS TIFF::TIFF JPEG::JPEG)
