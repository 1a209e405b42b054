# What `cmake --install` puts under the prefix: the check program in bin/, its README, and in
# lib/cmake/auto_pick_integration/ the package that lets another project find it and register
# its checks (auto_pick_integration_discover_checks). The tolv stand-in stays in the build tree:
# installed, it could be taken for the real hook.
#
# Components, which the release archives pick from (cmake/package.cmake): `program` (the program
# and the README), `cmake_package` and, on Windows, `debug` (the program's debug information).
include(GNUInstallDirs)
set(apic_package_dir lib/cmake/auto_pick_integration)

install(TARGETS auto_pick_integration EXPORT auto_pick_integration_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
# Windows users find the README at the top of the archive; elsewhere it goes where documents go.
if(WIN32)
  set(apic_readme_dir .)
else()
  set(apic_readme_dir ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${apic_readme_dir} COMPONENT program)
# The DWARF debug information that the build moves beside a Windows program (apic_program_start):
# found through the program's debug link when it lies beside it.
if(APIC_SEPARATE_DEBUG_INFO)
  install(FILES $<TARGET_FILE:auto_pick_integration>.debug
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug)
endif()

install(EXPORT auto_pick_integration_targets
  NAMESPACE auto_pick_integration::
  FILE auto_pick_integration-targets.cmake
  DESTINATION ${apic_package_dir}
  COMPONENT cmake_package)
# The package answers version requests: any 1.x asked for finds this 1.0.0. It holds a program,
# not a library, so the asking project's pointer size does not matter.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/auto_pick_integration-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion
  ARCH_INDEPENDENT)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/auto_pick_integration-config-version.cmake
  ${CMAKE_CURRENT_LIST_DIR}/auto_pick_integration-config.cmake
  ${CMAKE_CURRENT_LIST_DIR}/AutoPickIntegration.cmake
  ${CMAKE_CURRENT_LIST_DIR}/AutoPickIntegrationAddChecks.cmake
  DESTINATION ${apic_package_dir}
  COMPONENT cmake_package)
