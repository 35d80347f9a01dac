# Fails when a file of the streamline library includes a header of a folder
# above its own. The folders, lowest first; a file may include its own folder
# and the folders before it:
#   core -> io -> colour -> filter -> geometry -> scan -> pdf -> shortcut -> run
# Run as: cmake -DQIL_SRC=<qil/src> -P CheckLayerIncludes.cmake
set(layers core io colour filter geometry scan pdf shortcut run)

if(NOT QIL_SRC OR NOT IS_DIRECTORY "${QIL_SRC}")
  message(FATAL_ERROR "QIL_SRC must name the library's src folder")
endif()

file(GLOB folders RELATIVE "${QIL_SRC}" "${QIL_SRC}/*")
set(faults "")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${QIL_SRC}/${folder}")
    continue()
  endif()
  list(FIND layers ${folder} own)
  if(own LESS 0)
    string(APPEND faults "  ${folder}/: a folder without a place in the layer order\n")
    continue()
  endif()
  file(GLOB_RECURSE sources "${QIL_SRC}/${folder}/*.h" "${QIL_SRC}/${folder}/*.cpp")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" target "${line}")
      list(FIND layers ${target} rank)
      if(rank GREATER own)
        file(RELATIVE_PATH name "${QIL_SRC}" "${source}")
        string(STRIP "${line}" line)
        string(APPEND faults "  ${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes from a lower folder to a higher one:\n${faults}")
endif()
message(STATUS "Layer includes point downward")
