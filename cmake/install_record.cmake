# Run by cmake --install before any file is put in place: notes every folder
# the install is about to make, for uninstall.cmake. The record keeps the
# folders of earlier installs to the same place, so that a second install
# over the first does not forget them.
#   VELMORA_INSTALL_FOLDERS  the folders the rules fill, relative to the prefix
#   VELMORA_INSTALL_RECORD   the record: the prefix, then one folder a line
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(made "")
if(EXISTS "${VELMORA_INSTALL_RECORD}")
  file(STRINGS "${VELMORA_INSTALL_RECORD}" lines)
  list(POP_FRONT lines recorded_prefix)
  if(recorded_prefix STREQUAL prefix)
    set(made ${lines})
  endif()
endif()
foreach(folder IN LISTS VELMORA_INSTALL_FOLDERS)
  # From the folder up to the first one that is there, the prefix's own
  # missing parents included: the install makes all of them.
  set(dir "${prefix}/${folder}")
  while(NOT IS_DIRECTORY "${dir}")
    list(APPEND made "${dir}")
    get_filename_component(parent "${dir}" DIRECTORY)
    if(parent STREQUAL dir)
      break()
    endif()
    set(dir "${parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
list(JOIN made "\n" lines)
file(WRITE "${VELMORA_INSTALL_RECORD}" "${prefix}\n${lines}\n")
