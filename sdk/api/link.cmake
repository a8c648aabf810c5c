# The stand-alone guide port reaches HID guide devices through hidapi (hidraw backend).
find_path(HIDAPI_INCLUDE_DIR hidapi.h PATH_SUFFIXES hidapi REQUIRED)
find_library(HIDAPI_LIBRARY hidapi-hidraw REQUIRED)
target_include_directories(nembra_core PRIVATE ${HIDAPI_INCLUDE_DIR})
target_link_libraries(nembra_core PUBLIC ${HIDAPI_LIBRARY})
