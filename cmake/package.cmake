# The release archives, made by `cpack` in a build directory (the package presets run it):
#   Linux    auto_pick_integration-1.0.0-linux-x86_64.tar.gz: the program, the README and the
#            CMake package, under a directory of the same name;
#            auto-pick-integration_1.0.0_amd64.deb: the same under /usr;
#   Windows  auto_pick_integration-1.0.0-windows-x86_64.zip: the program and the README;
#            auto_pick_integration-1.0.0-windows-x86_64-debug.zip: the program's debug information,
#            to unpack beside it.
# The Linux program is linked statically (apic_program_start) and the Windows program imports
# only system DLLs, so neither package depends on anything.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The auto_pick_integration developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Checks the session-start hook tolv plugin-session-start from the outside")
set(CPACK_PACKAGE_CONTACT "The auto_pick_integration developers" CACHE STRING
  "Maintainer named in the .deb package")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES OFF)

if(WIN32)
  set(apic_archive_name ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  set(CPACK_COMPONENTS_ALL program debug)
  set(CPACK_PACKAGE_FILE_NAME ${apic_archive_name})
  set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${apic_archive_name})
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${apic_archive_name}-debug)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME
    ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  # Debian's package names take no underscore.
  set(CPACK_DEBIAN_PACKAGE_NAME auto-pick-integration)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
include(CPack)
