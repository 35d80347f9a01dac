# Debian packages of the installed tree, made by scripts/package.sh with
# CPack: "uvo" holds what runs (libraries, format modules, the helper
# programs and qilconvert), "uvo-dev" what builds against it (headers,
# pkg-config files, the CMake package). Dependencies of the runtime package
# come from the shared libraries its files link (dpkg-shlibdeps); the -dev
# package depends on the runtime package and on the -dev packages that hold
# the pkg-config modules our pkg-config files require.
option(UVO_DEBIAN_PACKAGE "Install the files a Debian package needs as well (copyright, changelog)" OFF)
set(UVO_PACKAGE_CONTACT "uvo developers <uvo-devel@example.org>" CACHE STRING "Maintainer of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME uvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(UVO_DEBIAN_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_PACKAGE_CONTACT "${UVO_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME uvo)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "row-streaming image processing and image format translation
The uvo libraries stream images row by row through pipelines of colour,
filter, geometry and scan operations, and translate image formats (TIFF,
JPEG, PNG, BMP, JPEG 2000, JBIG, JBIG2, PDF, PSD, JPEG XR, camera raw)
through format modules loaded at run time. This package holds the
libraries, the format modules, the JBIG2 decoder helper and the qilconvert
command-line converter.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME uvo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "row-streaming image processing - development files
The uvo libraries stream images row by row through pipelines of colour,
filter, geometry and scan operations, and translate image formats. This
package holds the C headers, the pkg-config files and the CMake package
(find_package(uvo COMPONENTS qil)).")

# The converter's manual page (kept beside its help, whose option list a
# test compares with it), compressed as Debian installs manual pages.
set(UVO_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/tools/qilconvert/qilconvert.1)
if(UVO_DEBIAN_PACKAGE)
  file(COPY ${UVO_MANUAL_PAGE} DESTINATION ${CMAKE_BINARY_DIR}/debian)
  execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/debian/qilconvert.1 COMMAND_ERROR_IS_FATAL ANY)
  set(UVO_MANUAL_PAGE ${CMAKE_BINARY_DIR}/debian/qilconvert.1.gz)
endif()
install(FILES ${UVO_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
# The pages the manual page points to: the README beside a docs/ folder, so
# that the README's links to docs/ hold where they are installed.
set(UVO_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${UVO_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md ${PROJECT_SOURCE_DIR}/docs/formats.md
  ${PROJECT_SOURCE_DIR}/docs/batch.md DESTINATION ${UVO_INSTALL_DOCDIR}/docs COMPONENT runtime)

if(UVO_DEBIAN_PACKAGE)
  # Every pkg-config module that our pkg-config files require, by the Debian
  # package that holds it.
  find_program(UVO_DPKG_QUERY dpkg-query REQUIRED)
  find_package(PkgConfig REQUIRED)
  get_property(required GLOBAL PROPERTY UVO_PKGCONFIG_REQUIRED)
  set(dev_depends "uvo (= ${UVO_DEBIAN_VERSION})")
  set(owners "")
  foreach(module IN LISTS required)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=pcfiledir ${module}
      OUTPUT_VARIABLE pcdir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND ${UVO_DPKG_QUERY} -S ${pcdir}/${module}.pc
        OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    endif()
    if(failed)
      message(FATAL_ERROR "No Debian package holds the pkg-config module ${module}")
    endif()
    string(REGEX REPLACE "[:,].*$" "" owner "${owner}")
    list(APPEND owners ${owner})
  endforeach()
  list(REMOVE_DUPLICATES owners)
  list(SORT owners)
  foreach(owner IN LISTS owners)
    string(APPEND dev_depends ", ${owner}")
  endforeach()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${dev_depends}")

  # Copyright and changelog in each package's documentation folder.
  set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${changelog}
"uvo (${UVO_DEBIAN_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}, packaged from the source tree.

 -- ${UVO_PACKAGE_CONTACT}  ${date}
")
  execute_process(COMMAND gzip -9nf ${changelog} COMMAND_ERROR_IS_FATAL ANY)
  foreach(component runtime dev)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright ${changelog}.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      COMPONENT ${component})
  endforeach()
endif()

include(CPack)
