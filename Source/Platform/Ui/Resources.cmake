# ubra_add_resources(target script.rc): compiles a resource script (string
# tables, dialog templates, pictures, the version resource) and links the
# resources into the module, where FindResourceW, LoadStringW, the dialog
# functions and the version functions find them.
#   include(${CMAKE_SOURCE_DIR}/Source/Platform/Ui/Resources.cmake)
#   ubra_add_resources(ubraconsole ubraconsole.rc)
include_guard(GLOBAL)

set(UBRA_RCC ${CMAKE_CURRENT_LIST_DIR}/ResourceCompiler/rcc.py)
file(GLOB UBRA_RCC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ResourceCompiler/*.py
  ${CMAKE_CURRENT_LIST_DIR}/ResourceCompiler/rc/*.py)
# The headers whose #define lines give the names that styles use.
set(UBRA_RC_CONSTANTS
  ${CMAKE_CURRENT_LIST_DIR}/Windowing.h
  ${CMAKE_CURRENT_LIST_DIR}/Dialogs.h
  ${CMAKE_CURRENT_LIST_DIR}/Controls.h
  ${CMAKE_CURRENT_LIST_DIR}/PropertySheets.h)

function(ubra_add_resources target script)
  get_filename_component(script_path "${script}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(script_name "${script}" NAME_WE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_${script_name}_resources.cpp")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} -B ${UBRA_RCC} ${script_path}
            --constants ${UBRA_RC_CONSTANTS} --output ${output} --depfile ${output}.d
    DEPENDS ${script_path} ${UBRA_RCC_SOURCES} ${UBRA_RC_CONSTANTS}
    DEPFILE ${output}.d
    COMMENT "Compiling resources ${script_name}.rc"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
