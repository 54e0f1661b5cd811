# SPDX-License-Identifier: MIT
# Gives a Windows program its manifest, version information and icon.
include_guard(GLOBAL)

# The icon, drawn from the packaged SVG at build time (rsvg-convert, icotool).
find_program(KORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KORVANE_ICOTOOL icotool REQUIRED)
set(KORVANE_ICON ${PROJECT_BINARY_DIR}/korvane.ico CACHE INTERNAL "The programs' icon, made at build time")
set(_svg ${PROJECT_SOURCE_DIR}/packaging/korvane.svg)
set(_pngs)
set(_commands)
foreach(_size 16 20 24 32 40 48 64 256)
  set(_png ${PROJECT_BINARY_DIR}/icon/korvane-${_size}.png)
  if(NOT _size EQUAL 256)
    list(APPEND _pngs ${_png})
  endif()
  list(APPEND _commands COMMAND ${KORVANE_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${_svg})
endforeach()
add_custom_command(OUTPUT ${KORVANE_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icon
  ${_commands}
  # The largest stays PNG inside the icon, as the system expects at 256 pixels.
  COMMAND ${KORVANE_ICOTOOL} -c -o ${KORVANE_ICON} ${_pngs} -r ${PROJECT_BINARY_DIR}/icon/korvane-256.png
  DEPENDS ${_svg} VERBATIM)
add_custom_target(korvane_icon DEPENDS ${KORVANE_ICON})

# Each program carries the compiled catalogues, named by language ("DE",
# "PT_BR"), and finds the user's among them (window/core/texts_win32.cpp).
function(korvane_windows_resources target description)
  set(KORVANE_RC_CATALOGUES "")
  foreach(_lang ${KORVANE_LANGUAGES})
    string(TOUPPER ${_lang} _name)
    string(APPEND KORVANE_RC_CATALOGUES
      "${_name} RCDATA \"${PROJECT_BINARY_DIR}/locale/${_lang}/LC_MESSAGES/korvane.mo\"\n")
  endforeach()
  set(KORVANE_RC_NAME ${target})
  set(KORVANE_RC_FILENAME ${target}.exe)
  set(KORVANE_RC_DESCRIPTION "${description}")
  set(KORVANE_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/korvane.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${KORVANE_RC_MANIFEST} ${KORVANE_ICON}
    ${KORVANE_CATALOGUES})
  add_dependencies(${target} korvane_icon korvane_catalogues)
endfunction()
