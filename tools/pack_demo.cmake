# Makes the bundled demo's package at build time: runs tools/make_demo.py, which writes the
# documents, mesh data and images with objects.txt listing them, compresses what it marks
# "compress" with qvpack, and packs every object into one package. Run by tools/CMakeLists.txt
# with -DPYTHON=... -DSCRIPT=... -DQVPACK=... -DWORK=... -DPACKAGE=...
foreach(var PYTHON SCRIPT QVPACK WORK PACKAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pack_demo.cmake: ${var} is not set")
  endif()
endforeach()

set(sources ${WORK}/sources)
set(objects ${WORK}/objects)
file(REMOVE_RECURSE ${sources} ${objects})
file(MAKE_DIRECTORY ${sources} ${objects})

execute_process(COMMAND ${PYTHON} ${SCRIPT} ${sources} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_demo.py failed (${status})")
endif()

file(STRINGS ${sources}/objects.txt lines)
set(files)
foreach(line ${lines})
  separate_arguments(fields UNIX_COMMAND "${line}")
  list(GET fields 0 mode)
  list(GET fields 1 file)
  list(GET fields 2 object)
  if(mode STREQUAL "compress")
    execute_process(COMMAND ${QVPACK} compress ${sources}/${file} ${objects}/${object}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "qvpack compress ${file} failed (${status})")
    endif()
  else()
    configure_file(${sources}/${file} ${objects}/${object} COPYONLY)
  endif()
  list(APPEND files ${objects}/${object})
endforeach()

# qvpack makes a new package with mode 0600 and keeps the mode of a file it replaces, so the
# package is first made here as an empty file: it then takes the umask, as every build product
# does. A failed pack leaves no package behind, not even that empty one.
get_filename_component(package_dir ${PACKAGE} DIRECTORY)
file(MAKE_DIRECTORY ${package_dir})
file(REMOVE ${PACKAGE})
file(TOUCH ${PACKAGE})
execute_process(COMMAND ${QVPACK} create ${PACKAGE} ${files} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PACKAGE})
  message(FATAL_ERROR "qvpack create failed (${status})")
endif()
