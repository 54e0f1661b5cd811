# SPDX-License-Identifier: MIT
# Gives a Windows program its manifest and version information.
function(korvane_windows_resources target description)
  set(KORVANE_RC_NAME ${target})
  set(KORVANE_RC_FILENAME ${target}.exe)
  set(KORVANE_RC_DESCRIPTION "${description}")
  set(KORVANE_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/korvane.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${KORVANE_RC_MANIFEST})
endfunction()
