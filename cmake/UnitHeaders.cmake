# Which headers a target sees: those of the targets it links, and no others.
#
# Headers are named by their path below Source ("Platform/Base/Types.h",
# "Kernel/History/HistoryStore.h"). There is no common include folder: each
# target of a folder under Source publishes the headers of that folder (and of
# its sub-folders that are not units of their own) as links in a folder of the
# build kept for it, Include/<target>, and that folder is the target's include
# folder and, through linking, that of its dependents. A unit that includes a
# header must therefore link the target that owns it (or, for a module that is
# only ever loaded at run time, name it with ubra_use_headers).
#
# Headers in a folder named Detail are for the target itself: they go to
# Include/<target>.detail, which only the target sees.
include_guard(GLOBAL)

set(UBRA_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/Include)

# The headers (and the tables they include, *.def) that `folder` (absolute,
# below Source) owns: its own and those of its sub-folders, down to the next
# folder that is a unit itself.
function(ubra_folder_headers folder out)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*.h ${folder}/*.def)
  set(owned "")
  foreach(header ${headers})
    get_filename_component(dir ${header} DIRECTORY)
    set(own TRUE)
    while(NOT dir STREQUAL folder)
      if(EXISTS ${dir}/CMakeLists.txt)
        set(own FALSE)
        break()
      endif()
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    if(own)
      list(APPEND owned ${header})
    endif()
  endforeach()
  set(${out} ${owned} PARENT_SCOPE)
endfunction()

# The include folder of `target`: made and declared once, visible to
# dependents as far as the target's kind allows.
function(ubra_include_folder target)
  get_target_property(done ${target} UBRA_INCLUDE_FOLDER)
  if(done)
    return()
  endif()
  set(folder ${UBRA_INCLUDE_ROOT}/${target})
  set_target_properties(${target} PROPERTIES UBRA_INCLUDE_FOLDER ${folder})
  file(MAKE_DIRECTORY ${folder})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${folder})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${folder})
  else()
    target_include_directories(${target} PUBLIC ${folder})
  endif()
endfunction()

# The folder of the target's Detail headers, which only the target sees.
function(ubra_detail_folder target)
  get_target_property(done ${target} UBRA_DETAIL_FOLDER)
  if(done)
    return()
  endif()
  set(folder ${UBRA_INCLUDE_ROOT}/${target}.detail)
  set_target_properties(${target} PROPERTIES UBRA_DETAIL_FOLDER ${folder})
  file(MAKE_DIRECTORY ${folder})
  target_include_directories(${target} PRIVATE ${folder})
endfunction()

# ubra_publish_headers(target header...): gives `target` and its dependents the
# headers (absolute paths below Source) under their names.
function(ubra_publish_headers target)
  ubra_include_folder(${target})
  foreach(given ${ARGN})
    get_filename_component(header ${given} ABSOLUTE)
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR}/Source ${header})
    if(name MATCHES "^\\.\\.")
      message(FATAL_ERROR "${header}: only headers below Source are published")
    endif()
    if(name MATCHES "(^|/)Detail/")
      ubra_detail_folder(${target})
      set(link ${UBRA_INCLUDE_ROOT}/${target}.detail/${name})
    else()
      set(link ${UBRA_INCLUDE_ROOT}/${target}/${name})
    endif()
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${header} ${link} SYMBOLIC)
  endforeach()
endfunction()

# ubra_use_headers(target module...): `target` includes headers of modules it
# does not link (COM servers and the counter library, loaded at run time).
function(ubra_use_headers target)
  foreach(module ${ARGN})
    target_include_directories(${target} PRIVATE ${UBRA_INCLUDE_ROOT}/${module})
  endforeach()
endfunction()

# Publishes the headers of every unit folder below Source into the targets the
# folder makes; a platform concern (a folder below Source/Platform that makes
# no target of its own) adds its headers to the platform library.
function(ubra_publish_unit_headers dir)
  file(RELATIVE_PATH below ${CMAKE_SOURCE_DIR}/Source ${dir})
  if(below MATCHES "^\\.\\.")
    return()
  endif()
  get_property(all DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(targets "")
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "UTILITY")
      list(APPEND targets ${target})
    endif()
  endforeach()
  if(NOT targets AND below MATCHES "^Platform/")
    set(targets platform)
  endif()
  ubra_folder_headers(${dir} headers)
  foreach(target ${targets})
    ubra_publish_headers(${target} ${headers})
  endforeach()
endfunction()
