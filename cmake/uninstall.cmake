# The uninstall target: removes every file cmake --install wrote (its
# install_manifest.txt), then every folder the install made (the record that
# install_record.cmake wrote) once it is empty, the deepest first. A folder
# that was there before the install stays, empty or not.
#   cmake -DMANIFEST=install_manifest.txt -DRECORD=install_folders.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: no ${MANIFEST}: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" files)
set(removed 0)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()

set(folders "")
if(EXISTS "${RECORD}")
  file(STRINGS "${RECORD}" folders)
  list(POP_FRONT folders prefix)
endif()
# Deepest first: a longer path sorts after its parent, so the reverse order
# empties children before their parents.
list(SORT folders)
list(REVERSE folders)
set(gone 0)
foreach(dir IN LISTS folders)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(NOT left)
      file(REMOVE_RECURSE "${dir}")
      math(EXPR gone "${gone} + 1")
    endif()
  endif()
endforeach()
file(REMOVE "${MANIFEST}" "${RECORD}")
message(STATUS "uninstall: ${removed} files and ${gone} emptied folders removed")
