# Installs the two libraries and their headers, a CMake package (Tavrel::Tavrel64, also
# tavrel::tavrel, and Tavrel::Fit) and a pkg-config file for each (tavrel, tavrelfit) that finds
# the prefix from its own place, so the installed tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tavrel tavrelfit EXPORT TavrelTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tavrel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tavrel/fit.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrel)
if(WIN32)
  # The definition file, for hosts that make an import library with their own tools.
  install(FILES $<TARGET_FILE_DIR:tavrel>/Tavrel64.def $<TARGET_FILE_DIR:tavrelfit>/tavrelfit.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

set(TAVREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrel)
install(EXPORT TavrelTargets NAMESPACE tavrel:: DESTINATION ${TAVREL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TavrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TavrelConfig.cmake
                              INSTALL_DESTINATION ${TAVREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavrelConfig.cmake ${PROJECT_BINARY_DIR}/TavrelConfigVersion.cmake
        DESTINATION ${TAVREL_CMAKE_DIR})

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TAVREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TAVREL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TAVREL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TAVREL_PC_PREFIX "\${pcfiledir}/${up}")
  set(TAVREL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TAVREL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(pc tavrel tavrelfit)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
