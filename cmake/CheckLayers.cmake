# cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
# Fails on an include that runs upward: a folder includes only headers of its
# own and of the layers below it. Layers, bottom first:
#   status <- crypto, platform <- pcsc <- card <- txn, ui <- script <- plugin <- bridge
# Beside each other, only txn includes ui (the confirmation dialog).
cmake_minimum_required(VERSION 3.25)
set(_rank_status 0)
set(_rank_crypto 1)
set(_rank_platform 1)
set(_rank_pcsc 2)
set(_rank_card 3)
set(_rank_txn 4)
set(_rank_ui 4)
set(_rank_script 5)
set(_rank_plugin 6)
set(_rank_bridge 7)
set(_beside "txn>ui")
set(_layers status crypto platform pcsc card txn ui script plugin bridge)

set(_faults "")
foreach(_layer IN LISTS _layers)
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${_layer}/*.h ${SOURCE_DIR}/${_layer}/*.cpp
    ${SOURCE_DIR}/${_layer}/*.inc)
  foreach(_file IN LISTS _files)
    file(STRINGS ${SOURCE_DIR}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" _target "${_line}")
      if(_target STREQUAL _layer)
        continue()
      endif()
      if(NOT DEFINED _rank_${_target})
        # Product code includes nothing of the tests or the tools.
        list(APPEND _faults "${_file}: ${_line} (not a layer)")
      elseif(_rank_${_target} GREATER_EQUAL _rank_${_layer} AND NOT "${_layer}>${_target}" IN_LIST _beside)
        list(APPEND _faults "${_file}: ${_line} (${_layer} is below ${_target})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "includes that run upward:\n  ${_text}")
endif()
message(STATUS "every include runs downward")
