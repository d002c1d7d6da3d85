# cmake --install: every build's rules (cli/, frei0r/) under one policy.
# - Installed programs and libraries are stripped unless the install is run
#   with -DCMAKE_INSTALL_DO_STRIP=0 (GNU strip gives the same bytes each time).
# - The install notes, in the build folder, the folders it makes;
#   `cmake --build BUILD --target uninstall` removes the files of
#   install_manifest.txt and then those folders once they are empty, and no
#   folder that was there before.
include(GNUInstallDirs)

# The folders the rules fill, under the prefix.
set(VELMORA_INSTALL_FOLDERS
  ${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_DOCDIR}/docs
  ${CMAKE_INSTALL_DOCDIR}/cli/docs
  lib/frei0r-1
  ${CMAKE_INSTALL_DATADIR}/kdenlive/effects
  ${CMAKE_INSTALL_DATADIR}/shotcut/qml/filters/velmora)

set(VELMORA_INSTALL_RECORD ${CMAKE_BINARY_DIR}/install_folders.txt)
install(CODE "
  if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)
    set(CMAKE_INSTALL_DO_STRIP 1)
  endif()
  set(VELMORA_INSTALL_FOLDERS \"${VELMORA_INSTALL_FOLDERS}\")
  set(VELMORA_INSTALL_RECORD \"${VELMORA_INSTALL_RECORD}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_record.cmake\")
")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -DRECORD=${VELMORA_INSTALL_RECORD} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what cmake --install put in place"
  VERBATIM)
