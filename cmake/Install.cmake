# Installation (cmake --install): the camera library as a Linux library (soname and version
# links, the public C header, a pkg-config file, the CMake package nembra::nembra, udev rules)
# and the imaging application with its companion files, desktop entry and icon.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's own version (DllVersion); hosts bind to the major version through the soname.
set(NEMBRA_VERSION 31.20417.20261130)
set(NEMBRA_SOVERSION 31)
set_target_properties(nembra PROPERTIES VERSION ${NEMBRA_VERSION} SOVERSION ${NEMBRA_SOVERSION})
target_include_directories(nembra INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/sdk/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS nembra EXPORT nembraTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/include/nembra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk)
install(EXPORT nembraTargets NAMESPACE nembra:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nembra COMPONENT sdk)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/nembraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/pkg/nembraConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nembra)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pkg/nembraConfigVersion.cmake VERSION ${NEMBRA_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/pkg/nembraConfig.cmake ${CMAKE_BINARY_DIR}/pkg/nembraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nembra COMPONENT sdk)
# pkg-config paths relative to the file, so that an installed tree can be moved.
file(RELATIVE_PATH NEMBRA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/nembra.pc.in ${CMAKE_BINARY_DIR}/pkg/nembra.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkg/nembra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

# udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d: under another prefix the file is only
# staged there (a relative path is below the prefix; an absolute one such as /etc/udev/rules.d
# is taken as it stands).
set(NEMBRA_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the USB camera rules go")
install(FILES ${CMAKE_SOURCE_DIR}/sdk/usb/70-nembra.rules DESTINATION ${NEMBRA_UDEV_RULES_DIR} COMPONENT sdk)

# Quarvel finds its camera libraries, vendor file and key beside the program, so the program
# lives in a folder of its own; bin/quarvel links to it.
if(TARGET quarvel)
  set(QUARVEL_DIR ${CMAKE_INSTALL_LIBDIR}/quarvel)
  install(TARGETS quarvel harvex RUNTIME DESTINATION ${QUARVEL_DIR} COMPONENT quarvel
    LIBRARY DESTINATION ${QUARVEL_DIR} COMPONENT quarvel)
  install(FILES ${CMAKE_BINARY_DIR}/bin/quarvel.exml ${CMAKE_BINARY_DIR}/bin/quarvel.oemkey DESTINATION ${QUARVEL_DIR}
    COMPONENT quarvel)
  # The shipped dye table beside the program.
  install(FILES ${CMAKE_SOURCE_DIR}/res/multi/quarvel.dye DESTINATION ${QUARVEL_DIR} COMPONENT quarvel)
  file(RELATIVE_PATH kestrix_target /${QUARVEL_DIR} /${CMAKE_INSTALL_LIBDIR}/libnembra.so.${NEMBRA_SOVERSION})
  file(RELATIVE_PATH quarvel_target /${CMAKE_INSTALL_BINDIR} /${QUARVEL_DIR}/quarvel)
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ${kestrix_target} \"\${root}/${QUARVEL_DIR}/libkestrix.so\" SYMBOLIC)
    file(CREATE_LINK ${quarvel_target} \"\${root}/${CMAKE_INSTALL_BINDIR}/quarvel\" SYMBOLIC)" COMPONENT quarvel)
  install(FILES ${CMAKE_SOURCE_DIR}/res/desktop/quarvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT quarvel)
  install(FILES ${CMAKE_SOURCE_DIR}/res/desktop/quarvel.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT quarvel)
endif()

# The install tests: an install into a temporary prefix and hosts built against it.
if(TARGET test_install)
  set(host_flags "")
  if(NEMBRA_SANITIZE)
    set(host_flags "-fsanitize=address,undefined")
  endif()
  target_compile_definitions(test_install PRIVATE NEMBRA_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
    NEMBRA_UDEV_RULES_SUBDIR="${NEMBRA_UDEV_RULES_DIR}" NEMBRA_HOST_FLAGS="${host_flags}"
    NEMBRA_C_COMPILER="${CMAKE_C_COMPILER}" NEMBRA_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
    $<$<TARGET_EXISTS:quarvel>:NEMBRA_INSTALLS_QUARVEL>)
  add_dependencies(test_install nembra)
  # A host on the installed header runs against the library with simulated model cameras.
  if(TARGET nembra-sim)
    add_dependencies(test_install nembra-sim)
  endif()
  if(TARGET quarvel)
    add_dependencies(test_install quarvel harvex quarvel_oem)
  endif()
endif()
