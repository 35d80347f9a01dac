# Shared pieces of the filter modules: the codec allocator fallback and the
# row predictors, linked into libryxlzw and libryxflate.
add_library(ryxfilters STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/filter_memory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/row_predictors.cpp)
target_include_directories(ryxfilters PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src
  ${CMAKE_CURRENT_SOURCE_DIR}/include)
