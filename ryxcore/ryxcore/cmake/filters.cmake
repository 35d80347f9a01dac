# Shared pieces of the filter modules: the codec allocator fallback and the
# row predictors (libryxlzw, libryxflate), and the record plumbing of the
# filter modules (sources, destinations, frame buffer).
add_library(ryxfilters STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/filter_memory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/row_predictors.cpp)
target_include_directories(ryxfilters PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src
  ${CMAKE_CURRENT_SOURCE_DIR}/include)

add_library(ryxfiltermodule STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/filter_module.cpp)
target_link_libraries(ryxfiltermodule PUBLIC ryxfilters ryxcore)
