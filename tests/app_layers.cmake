# Fails when an #include inside app/ points up the folder layers.
#   cmake -DAPP_DIR=<app folder> -P app_layers.cmake
# Lower layers never know the higher ones: core is used by everything and
# includes no other folder; a page may include any folder below it, never a
# sibling page or the window that composes it. main.cpp sits above them all.
# A folder missing from the table fails too, so a new one gets a place.
set(layers
  core 0
  libs 1
  worklist 2
  player 3
  sysinfo 3
  tools 3
  window 4
  cli 4)

if(NOT APP_DIR)
  message(FATAL_ERROR "APP_DIR is not set")
endif()

function(layer_of folder out)
  list(FIND layers ${folder} index)
  if(index EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR index "${index} + 1")
  list(GET layers ${index} rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${APP_DIR} ${APP_DIR}/*.h ${APP_DIR}/*.cpp)
set(faults "")
foreach(source ${sources})
  if(NOT source MATCHES "/")
    continue()  # main.cpp and other top-level files
  endif()
  string(REGEX REPLACE "/.*" "" folder ${source})
  layer_of(${folder} rank)
  if(rank STREQUAL "")
    list(APPEND faults "${source}: folder '${folder}' has no layer")
    continue()
  endif()
  file(STRINGS ${APP_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()  # beside the including file
    endif()
    string(REGEX REPLACE "/.*" "" target ${header})
    if(target STREQUAL folder)
      continue()
    endif()
    layer_of(${target} target_rank)
    if(target_rank STREQUAL "")
      continue()  # not an app folder (a library's public header)
    endif()
    if(NOT target_rank LESS rank)
      list(APPEND faults "${source} includes ${header}: '${target}' is not below '${folder}'")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes that point up or sideways in app/:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of app/ include only folders below their own")
