# The build paths the tests need, in one generated header (build/generated/TestPaths.h) rather
# than in compile definitions: a definition with an absolute path differs between two clones of
# the tree, so no test object of one clone could come from the compiler cache of another. Only
# the files that include this header differ.
set(_p "#pragma once\n")
string(APPEND _p "#define NEMBRA_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\"\n")
string(APPEND _p "#define NEMBRA_BIN_DIR \"${CMAKE_BINARY_DIR}/bin\"\n")
string(APPEND _p "#define NEMBRA_LIB_PATH \"$<TARGET_FILE:nembra>\"\n")
if(TARGET nembra-sim)
  string(APPEND _p "#define NEMBRA_SIM_LIB_PATH \"$<TARGET_FILE:nembra-sim>\"\n")
  string(APPEND _p "#define NEMBRA_SIM_LIB_DIR \"$<TARGET_FILE_DIR:nembra-sim>\"\n")
  string(APPEND _p "#define NEMBRA_SIM_LIB_NAME \"$<TARGET_FILE_NAME:nembra-sim>\"\n")
endif()
if(TARGET nembra-nopost-host)
  string(APPEND _p "#define NEMBRA_NOPOST_HOST \"$<TARGET_FILE:nembra-nopost-host>\"\n")
endif()
if(TARGET fake_gentl)
  string(APPEND _p "#define FAKE_CTI_PATH \"$<TARGET_FILE:fake_gentl>\"\n")
  string(APPEND _p "#define FAKE_CTI_NOQUEUE_PATH \"$<TARGET_FILE:fake_gentl_noqueue>\"\n")
endif()
if(TARGET fake_harvex)
  string(APPEND _p "#define FAKE_HARVEX_DIR \"$<TARGET_FILE_DIR:fake_harvex>\"\n")
endif()
if(TARGET oemsign)
  string(APPEND _p "#define OEMSIGN_PATH \"$<TARGET_FILE:oemsign>\"\n")
  string(APPEND _p "#define QUARVEL_BIN_DIR \"${CMAKE_BINARY_DIR}/bin\"\n")
  string(APPEND _p "#define QUARVEL_BUILD_DIR \"${CMAKE_BINARY_DIR}\"\n")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/TestPaths.h CONTENT "${_p}")

# The export table as a list that the signature test expands once with the public header's
# types and once with the library's.
file(STRINGS ${CMAKE_SOURCE_DIR}/tests/data/nembra_exports.txt _exports)
set(_x "")
foreach(_name ${_exports})
  string(APPEND _x "NEMBRA_EXPORT_NAME(${_name})\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/NembraExports.inc CONTENT "${_x}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/data/nembra_exports.txt)
