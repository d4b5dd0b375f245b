# cmake -DMANIFEST=FILE -P uninstall.cmake: removes the files an install wrote, as its manifest
# (install_manifest.txt) lists them, then the kit's package directory (PREFIX/lib/python3/
# dist-packages/alkit and the directories within it) once no file is left in it. Other
# directories stay: bin and share/man/man1 may have been there before. The manifest lists paths
# without DESTDIR, so an install under DESTDIR is removed with the same DESTDIR set, and only
# with it: the install writes its DESTDIR to MANIFEST.destdir.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST}: no such file; nothing was installed from this build")
endif()
# The install recorded its DESTDIR beside the manifest: another one would name other files.
if(EXISTS "${MANIFEST}.destdir")
  file(READ "${MANIFEST}.destdir" recorded)
  if(NOT recorded STREQUAL "$ENV{DESTDIR}")
    if(recorded STREQUAL "")
      set(was "not staged")
    else()
      set(was "staged under DESTDIR=${recorded}")
    endif()
    message(FATAL_ERROR "the install ${MANIFEST} lists was ${was}: uninstall with the same"
      " DESTDIR (make uninstall DESTDIR=${recorded}); nothing removed")
  endif()
endif()
file(STRINGS "${MANIFEST}" listed)
set(kit_directories)
foreach(installed IN LISTS listed)
  set(file "$ENV{DESTDIR}${installed}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(directory "${file}" DIRECTORY)
  if(directory MATCHES "^(.*/dist-packages/alkit)(/.*)?$")
    list(APPEND kit_directories "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES kit_directories)
foreach(directory IN LISTS kit_directories)
  file(GLOB_RECURSE left LIST_DIRECTORIES false "${directory}/*")
  if(IS_DIRECTORY "${directory}" AND NOT left)
    message(STATUS "Removing: ${directory}")
    file(REMOVE_RECURSE "${directory}")
  endif()
endforeach()
