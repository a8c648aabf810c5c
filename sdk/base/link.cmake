# The per-camera configuration store packs EEPROM images with bzip2.
find_package(BZip2 REQUIRED)
target_link_libraries(nembra_core PUBLIC BZip2::BZip2)
