# The installed package: the imported program auto_pick_integration::auto_pick_integration and
# auto_pick_integration_discover_checks (see AutoPickIntegration.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/auto_pick_integration-targets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/AutoPickIntegration.cmake")
