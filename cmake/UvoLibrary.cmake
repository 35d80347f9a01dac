# uvo_add_library(<target> OUTPUT <name> EXPORT_MACRO_DEFINE <BUILDING_X>
#                 SOURCES ... [PUBLIC_INCLUDE dir] [VERSION x.y.z] [SOVERSION n]
#                 [DESCRIPTION text])
# Builds lib<name>.so with VERSION/SOVERSION. On install (uvo_install_package,
# called once at the end of the top-level list) it gets a pkg-config file and
# a component of the CMake package uvo.
include(CMakePackageConfigHelpers)

# Install layout: libraries and modules in one folder of their own (modules
# are loaded from the directory of the library that loads them), helper
# programs in libexec, headers under include/uvo, one CMake package.
set(UVO_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/uvo)
set(UVO_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/uvo)
set(UVO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/uvo)
set(UVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/uvo)
set(UVO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# uvo_relative_install_path(<out> <from> <to>): the path from one install
# folder to another (both relative to the prefix, or absolute), so that what
# is installed finds its neighbours wherever the tree is moved.
function(uvo_relative_install_path out from to)
  cmake_path(ABSOLUTE_PATH from BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE)
  cmake_path(ABSOLUTE_PATH to BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE)
  file(RELATIVE_PATH rel ${from} ${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# The helper programs as seen from the library folder; the libraries that
# run a helper look there (and in a build tree's bin folder).
uvo_relative_install_path(UVO_HELPERDIR_FROM_LIBDIR ${UVO_INSTALL_LIBDIR} ${UVO_INSTALL_HELPERDIR})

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
    SOVERSION ${A_SOVERSION}
    UVO_DESCRIPTION "${A_DESCRIPTION}")
  if(A_EXPORT_MACRO_DEFINE)
    target_compile_definitions(${target} PRIVATE ${A_EXPORT_MACRO_DEFINE})
  endif()
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${A_PUBLIC_INCLUDE}>
      $<INSTALL_INTERFACE:${UVO_INSTALL_INCLUDEDIR}>)
    install(DIRECTORY ${A_PUBLIC_INCLUDE}/ DESTINATION ${UVO_INSTALL_INCLUDEDIR} COMPONENT dev)
  endif()
  set_property(GLOBAL APPEND PROPERTY UVO_LIBRARIES ${target})
endfunction()

# uvo_install_program(<target> DESTINATION <dir>): installs a program of the
# runtime package with an RPATH relative to its own folder that reaches the
# library folder, so that it runs from wherever the tree is installed.
function(uvo_install_program target)
  cmake_parse_arguments(A "" "DESTINATION" "" ${ARGN})
  uvo_relative_install_path(rel ${A_DESTINATION} ${UVO_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  install(TARGETS ${target} RUNTIME DESTINATION ${A_DESTINATION} COMPONENT runtime)
endfunction()

# The component name of a library in the CMake package: its file name
# without a leading "uvo" or "uvo_" (libuvoqil -> qil, libryxcore -> ryxcore).
function(_uvo_component_of target out)
  get_target_property(name ${target} OUTPUT_NAME)
  string(REGEX REPLACE "^uvo_?" "" name ${name})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# pkg-config module names of an imported target: what pkg_check_modules was
# asked for, or the module of CMake's own find modules.
function(_uvo_pkgconfig_modules target out)
  set(modules "")
  if(target MATCHES "^PkgConfig::(.+)$")
    foreach(arg IN LISTS __pkg_config_arguments_${CMAKE_MATCH_1})
      if(NOT arg MATCHES "^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH)$")
        list(APPEND modules ${arg})
      endif()
    endforeach()
  else()
    set(known ZLIB::ZLIB zlib JPEG::JPEG libjpeg TIFF::TIFF libtiff-4 PNG::PNG libpng BZip2::BZip2 bzip2)
    list(FIND known ${target} at)
    if(at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
      list(GET known ${at} modules)
    else()
      message(WARNING "No pkg-config module known for ${target}: left out of the pkg-config files")
    endif()
  endif()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# What a library links, sorted into: libraries of this build it links
# publicly and privately, pkg-config modules and plain libraries (-l) of its
# outside dependencies, publicly and privately. Static and object libraries
# of this build are looked through, since they end up inside it.
function(_uvo_link_closure target libraries)
  set(public "")
  set(all "")
  set(modules_public "")
  set(modules_all "")
  set(plain "")
  # Work list of (scope, item): scope PUBLIC for the interface, ALL for
  # whatever ends up in the link.
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  get_target_property(linked ${target} LINK_LIBRARIES)
  set(work "")
  foreach(item IN LISTS interface)
    list(APPEND work "PUBLIC|${item}")
  endforeach()
  foreach(item IN LISTS linked)
    list(APPEND work "ALL|${item}")
  endforeach()
  set(seen "")
  while(work)
    list(POP_FRONT work entry)
    string(REGEX MATCH "^([A-Z]+)\\|(.*)$" _ "${entry}")
    set(scope ${CMAKE_MATCH_1})
    set(item "${CMAKE_MATCH_2}")
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item STREQUAL "" OR item MATCHES "^::@" OR item MATCHES "\\$<" OR item MATCHES "-NOTFOUND$")
      continue()
    endif()
    if("${scope}|${item}" IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${scope}|${item}")
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      get_target_property(imported ${item} IMPORTED)
    else()
      # Imported targets are seen only in the folder that found them (unless
      # global); their names say what they are.
      set(imported FALSE)
      if(item MATCHES "::")
        set(imported TRUE)
      elseif(item MATCHES "^-")
        list(APPEND plain ${item})
        continue()
      elseif(NOT item MATCHES "/")
        list(APPEND plain -l${item})
        continue()
      else()
        continue()
      endif()
    endif()
    if(imported)
      _uvo_pkgconfig_modules(${item} mods)
      if(scope STREQUAL "PUBLIC")
        list(APPEND modules_public ${item})
      endif()
      list(APPEND modules_all ${mods})
      continue()
    endif()
    if(item IN_LIST libraries)
      if(scope STREQUAL "PUBLIC")
        list(APPEND public ${item})
      endif()
      list(APPEND all ${item})
    else()
      # A static, object or interface library of this build: what it links
      # is linked here too.
      get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
      foreach(m IN LISTS more)
        list(APPEND work "${scope}|${m}")
      endforeach()
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        get_target_property(more ${item} LINK_LIBRARIES)
        foreach(m IN LISTS more)
          list(APPEND work "ALL|${m}")
        endforeach()
      endif()
    endif()
  endwhile()
  foreach(v public all modules_all plain)
    list(REMOVE_DUPLICATES ${v})
  endforeach()
  list(REMOVE_DUPLICATES modules_public)
  list(REMOVE_ITEM all ${target})
  set(private ${all})
  if(public)
    list(REMOVE_ITEM private ${public})
  endif()
  set(_uvo_public ${public} PARENT_SCOPE)
  set(_uvo_private ${private} PARENT_SCOPE)
  set(_uvo_imported_public ${modules_public} PARENT_SCOPE)
  set(_uvo_modules ${modules_all} PARENT_SCOPE)
  set(_uvo_plain ${plain} PARENT_SCOPE)
endfunction()

# The pkg-config file of a library, relocatable: its prefix is found from the
# folder the file lies in.
function(_uvo_write_pkgconfig target requires requires_private libs_private)
  get_target_property(name ${target} OUTPUT_NAME)
  get_target_property(version ${target} VERSION)
  get_target_property(description ${target} UVO_DESCRIPTION)
  uvo_relative_install_path(up ${UVO_INSTALL_PKGCONFIGDIR} .)
  string(REPLACE ";" " " requires "${requires}")
  string(REPLACE ";" " " requires_private "${requires_private}")
  string(REPLACE ";" " " libs_private "${libs_private}")
  file(WRITE ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc
"prefix=\${pcfiledir}/${up}
libdir=\${prefix}/${UVO_INSTALL_LIBDIR}
includedir=\${prefix}/${UVO_INSTALL_INCLUDEDIR}

Name: ${name}
Description: ${description}
Version: ${version}
Requires: ${requires}
Requires.private: ${requires_private}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${name}
Libs.private: ${libs_private}
Cflags: -I\${includedir}
")
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${UVO_INSTALL_PKGCONFIGDIR} COMPONENT dev)
endfunction()

# uvo_install_package(): installs every library with its pkg-config file and
# its component of the CMake package uvo (uvoConfig.cmake loads the requested
# components with the components they link), and every format module into
# the library folder, without an export: nothing links a module.
function(uvo_install_package)
  get_property(libraries GLOBAL PROPERTY UVO_LIBRARIES)
  get_property(modules GLOBAL PROPERTY UVO_MODULES)
  set(exported "")
  set(everything ${libraries} ${modules})
  list(REMOVE_DUPLICATES everything)
  foreach(target IN LISTS everything)
    get_target_property(type ${target} TYPE)
    if(target IN_LIST modules OR type STREQUAL "MODULE_LIBRARY")
      install(TARGETS ${target}
        LIBRARY DESTINATION ${UVO_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT runtime)
    else()
      list(APPEND exported ${target})
    endif()
  endforeach()

  set(table "")
  set(order "")
  set(pending ${exported})
  set(external_modules "")
  # Components in link order: a library comes after every library it links.
  foreach(target IN LISTS exported)
    _uvo_link_closure(${target} "${exported}")
    set(public_${target} ${_uvo_public})
    set(links_${target} ${_uvo_public} ${_uvo_private})
    list(APPEND external_modules ${_uvo_modules})
    set(requires "")
    foreach(dep IN LISTS _uvo_public)
      get_target_property(dep_name ${dep} OUTPUT_NAME)
      list(APPEND requires ${dep_name})
    endforeach()
    set(requires_private ${_uvo_modules})
    foreach(dep IN LISTS _uvo_private)
      get_target_property(dep_name ${dep} OUTPUT_NAME)
      list(APPEND requires_private ${dep_name})
    endforeach()
    _uvo_write_pkgconfig(${target} "${requires}" "${requires_private}" "${_uvo_plain}")
    set(imported_public_${target} ${_uvo_imported_public})
  endforeach()
  while(pending)
    set(progress FALSE)
    foreach(target IN LISTS pending)
      set(ready TRUE)
      foreach(dep IN LISTS links_${target})
        if(NOT dep IN_LIST order)
          set(ready FALSE)
        endif()
      endforeach()
      if(ready)
        list(APPEND order ${target})
        list(REMOVE_ITEM pending ${target})
        set(progress TRUE)
      endif()
    endforeach()
    if(NOT progress)
      message(FATAL_ERROR "Libraries that link each other in a circle: ${pending}")
    endif()
  endwhile()

  # One line per component: its target, the components it needs loaded
  # first (all it links, whole closure, in link order) and the packages its
  # public interface needs.
  set(components "")
  set(dependencies "")
  foreach(target IN LISTS order)
    _uvo_component_of(${target} component)
    list(APPEND components ${component})
    set(closure_${target} "")
    foreach(dep IN LISTS links_${target})
      list(APPEND closure_${target} ${closure_${dep}} ${dep})
    endforeach()
    list(REMOVE_DUPLICATES closure_${target})
    set(needs "")
    foreach(other IN LISTS order)
      if(other IN_LIST closure_${target})
        _uvo_component_of(${other} c)
        list(APPEND needs ${c})
      endif()
    endforeach()
    string(APPEND table "set(_uvo_needs_${component} ${needs})\n")
    # Outside packages that the public interface names are found again
    # the way this build found them.
    set(finds "")
    foreach(imp IN LISTS imported_public_${target})
      if(imp MATCHES "^PkgConfig::(.+)$")
        _uvo_pkgconfig_modules(${imp} mods)
        string(APPEND finds "    find_dependency(PkgConfig)\n"
          "    pkg_check_modules(${CMAKE_MATCH_1} REQUIRED QUIET IMPORTED_TARGET ${mods})\n")
      else()
        string(REGEX REPLACE "::.*$" "" pkg ${imp})
        string(APPEND finds "    find_dependency(${pkg})\n")
      endif()
    endforeach()
    if(finds)
      string(APPEND dependencies "  if(\"\${component}\" STREQUAL \"${component}\")\n${finds}  endif()\n")
    endif()
    install(TARGETS ${target} EXPORT uvo-${component}
      LIBRARY DESTINATION ${UVO_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
    install(EXPORT uvo-${component} NAMESPACE uvo:: FILE uvo-${component}-targets.cmake
      DESTINATION ${UVO_INSTALL_CMAKEDIR} COMPONENT dev)
  endforeach()
  set(UVO_COMPONENTS "${components}")
  string(APPEND table "macro(_uvo_find_dependencies component)\n${dependencies}endmacro()\n")
  set(UVO_COMPONENT_TABLE "${table}")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/uvoConfig.cmake.in
    ${CMAKE_BINARY_DIR}/cmake/uvoConfig.cmake
    INSTALL_DESTINATION ${UVO_INSTALL_CMAKEDIR}
    NO_SET_AND_CHECK_MACRO)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/uvoConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/cmake/uvoConfig.cmake ${CMAKE_BINARY_DIR}/cmake/uvoConfigVersion.cmake
    DESTINATION ${UVO_INSTALL_CMAKEDIR} COMPONENT dev)
  list(REMOVE_DUPLICATES external_modules)
  set_property(GLOBAL PROPERTY UVO_PKGCONFIG_REQUIRED ${external_modules})
endfunction()

# uvo_add_module(<name> SOURCES ... [LIBS ...]): a format module lib<name>.so
# that libryxcore loads by name from its own directory. It is a MODULE
# library: nothing links it. Its objects are also the OBJECT library
# <name>_objects, through which tests call the module's exports directly.
# Every module built is listed in the global property UVO_MODULES, which
# uvo_install_package installs into the library folder.
function(uvo_add_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${A_SOURCES})
  target_compile_definitions(${name}_objects PRIVATE RYX_BUILDING_MODULE)
  target_link_libraries(${name}_objects PUBLIC ryxcore ${A_LIBS})
  add_library(${name} MODULE)
  target_link_libraries(${name} PRIVATE ${name}_objects)
  set_property(GLOBAL APPEND PROPERTY UVO_MODULES ${name})
endfunction()
