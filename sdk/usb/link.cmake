# The USB transport talks to devices through platform/usb (libusb-1.0).
target_link_libraries(nembra_core PUBLIC platform_usb)
# The udev rules for the cameras' permissions ship beside the library.
configure_file(${CMAKE_CURRENT_LIST_DIR}/70-nembra.rules ${CMAKE_BINARY_DIR}/bin/70-nembra.rules COPYONLY)
