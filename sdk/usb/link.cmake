# The USB transport talks to devices through platform/usb (libusb-1.0).
target_link_libraries(nembra_core PUBLIC platform_usb)
