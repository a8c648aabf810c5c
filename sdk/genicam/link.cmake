# GenICam descriptions: minizip reads zipped descriptions from memory.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(nembra_core PUBLIC PkgConfig::MINIZIP)
# PCIe cards: the card driver's register and stream files.
target_link_libraries(nembra_core PUBLIC platform_pcie)
