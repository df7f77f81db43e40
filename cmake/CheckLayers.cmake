# Keeps the program's folders in layers: reads every #include "room/..." under SOURCE_DIR and
# fails when two folders include each other, or when a folder is not named in SOURCE_DIR's
# README.md (the newcomer's map of the layers).
#
#   cmake -DSOURCE_DIR=<folder> -P CheckLayers.cmake

cmake_minimum_required(VERSION 3.25)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "CheckLayers: SOURCE_DIR must name a folder")
endif()

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(rooms "")
foreach(entry ${entries})
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    list(APPEND rooms "${entry}")
  endif()
endforeach()
list(SORT rooms)

# uses_<room>: the other rooms it includes; by_<room>_<other>: one file that does, for the message.
foreach(room ${rooms})
  set(uses_${room} "")
  file(GLOB_RECURSE files "${SOURCE_DIR}/${room}/*.cpp" "${SOURCE_DIR}/${room}/*.hpp"
       "${SOURCE_DIR}/${room}/*.h")
  list(SORT files)
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" other "${line}")
      if(NOT other STREQUAL room AND other IN_LIST rooms AND NOT other IN_LIST uses_${room})
        list(APPEND uses_${room} "${other}")
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
        set(by_${room}_${other} "${rel}")
      endif()
    endforeach()
  endforeach()
endforeach()

set(faults "")
foreach(room ${rooms})
  foreach(other ${uses_${room}})
    if(room STRLESS other AND room IN_LIST uses_${other})
      string(APPEND faults
             "\n  ${room} <-> ${other}: ${by_${room}_${other}} and ${by_${other}_${room}}")
    endif()
  endforeach()
endforeach()

set(unnamed "")
if(EXISTS "${SOURCE_DIR}/README.md")
  file(READ "${SOURCE_DIR}/README.md" readme)
else()
  set(readme "")
endif()
foreach(room ${rooms})
  string(FIND "${readme}" "`${room}/`" at)
  if(at EQUAL -1)
    string(APPEND unnamed " ${room}")
  endif()
endforeach()

if(faults)
  message(SEND_ERROR "Folders that include each other:${faults}")
endif()
if(unnamed)
  message(SEND_ERROR "Folders not named in README.md:${unnamed}")
endif()
