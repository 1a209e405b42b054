# What `cmake --install` puts under the prefix: the check program in bin/, and in
# lib/cmake/auto_pick_integration/ the package that lets another project find it and register
# its checks (auto_pick_integration_discover_checks). The tolv stand-in stays in the build tree:
# installed, it could be taken for the real hook.
include(GNUInstallDirs)
set(apic_package_dir lib/cmake/auto_pick_integration)

install(TARGETS auto_pick_integration EXPORT auto_pick_integration_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT auto_pick_integration_targets
  NAMESPACE auto_pick_integration::
  FILE auto_pick_integration-targets.cmake
  DESTINATION ${apic_package_dir})
install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/auto_pick_integration-config.cmake
  ${CMAKE_CURRENT_LIST_DIR}/AutoPickIntegration.cmake
  ${CMAKE_CURRENT_LIST_DIR}/AutoPickIntegrationAddChecks.cmake
  DESTINATION ${apic_package_dir})
