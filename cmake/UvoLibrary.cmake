# uvo_add_library(<target> OUTPUT <name> EXPORT_MACRO_DEFINE <BUILDING_X>
#                 SOURCES ... [PUBLIC_INCLUDE dir] [VERSION x.y.z] [SOVERSION n]
#                 [DESCRIPTION text])
# Builds lib<name>.so with VERSION/SOVERSION, a pkg-config file and a
# namespaced CMake export on install.
include(CMakePackageConfigHelpers)

function(uvo_add_library target)
  cmake_parse_arguments(A "" "OUTPUT;EXPORT_MACRO_DEFINE;PUBLIC_INCLUDE;VERSION;SOVERSION;DESCRIPTION" "SOURCES" ${ARGN})
  if(NOT A_VERSION)
    set(A_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT A_SOVERSION)
    string(REGEX MATCH "^[0-9]+" A_SOVERSION ${A_VERSION})
  endif()
  if(NOT A_OUTPUT)
    set(A_OUTPUT ${target})
  endif()
  add_library(${target} SHARED ${A_SOURCES})
  add_library(uvo::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT}
    VERSION ${A_VERSION}
    SOVERSION ${A_SOVERSION})
  if(A_EXPORT_MACRO_DEFINE)
    target_compile_definitions(${target} PRIVATE ${A_EXPORT_MACRO_DEFINE})
  endif()
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${A_PUBLIC_INCLUDE}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/uvo>)
    install(DIRECTORY ${A_PUBLIC_INCLUDE}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uvo)
  endif()
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/uvo)
  install(EXPORT ${target}Targets NAMESPACE uvo::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${A_OUTPUT})
  file(WRITE ${CMAKE_BINARY_DIR}/pkgconfig/${A_OUTPUT}.pc
"prefix=${CMAKE_INSTALL_PREFIX}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}/uvo
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/uvo

Name: ${A_OUTPUT}
Description: ${A_DESCRIPTION}
Version: ${A_VERSION}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${A_OUTPUT}
Cflags: -I\${includedir}
")
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${A_OUTPUT}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# uvo_add_module(<name> SOURCES ... [LIBS ...]): a format module lib<name>.so
# that libryxcore loads by name from its own directory. It is a MODULE
# library: nothing links it. Its objects are also the OBJECT library
# <name>_objects, through which tests call the module's exports directly.
# Every module built is listed in the global property UVO_MODULES.
function(uvo_add_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${A_SOURCES})
  target_compile_definitions(${name}_objects PRIVATE RYX_BUILDING_MODULE)
  target_link_libraries(${name}_objects PUBLIC ryxcore ${A_LIBS})
  add_library(${name} MODULE)
  target_link_libraries(${name} PRIVATE ${name}_objects)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/uvo)
  set_property(GLOBAL APPEND PROPERTY UVO_MODULES ${name})
endfunction()
