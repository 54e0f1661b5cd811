# SPDX-License-Identifier: MIT
# The Debian package (`make package`, or cpack -G DEB in a Release build).
set(KORVANE_MAINTAINER
  "Korvane maintainers <maintainers@users.noreply.c-seed-03e14333.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_CONTACT "${KORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pulls script files out of container files")
set(CPACK_PACKAGE_DESCRIPTION
  "Korvane scans a container file for the scripts stored in it (each a 12-byte\n"
  "header, a name ending in .gsc and the script's bytes) and writes every one\n"
  "under an output folder, creating the folders its name holds. It comes as a\n"
  "small window (korvane) and as a command-line program (korvane-cli), which\n"
  "can also list the entries, as text or JSON.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from the binaries; the window also needs a platform
# plugin, which the Qt libraries only recommend.
if(KORVANE_BUILD_UI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  # The toolkit's own words (its dialogs' buttons) in the window's language.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
