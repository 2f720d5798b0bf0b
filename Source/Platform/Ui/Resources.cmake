# ubra_add_resources(target script.rc): compiles a resource script (string
# tables, dialog templates, pictures, the version resource) and links the
# resources into the module, where FindResourceW, LoadStringW, the dialog
# functions and the version functions find them.
#   include(${CMAKE_SOURCE_DIR}/Source/Platform/Ui/Resources.cmake)
#   ubra_add_resources(ubraconsole ubraconsole.rc)
include_guard(GLOBAL)

function(ubra_add_resources target script)
  # Found from this file's folder in every caller's scope (the include guard
  # keeps variables set at the top from reaching later callers).
  set(ui_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(UBRA_RCC ${ui_dir}/ResourceCompiler/rcc.py)
  file(GLOB UBRA_RCC_SOURCES ${ui_dir}/ResourceCompiler/*.py ${ui_dir}/ResourceCompiler/rc/*.py)
  # The headers whose #define lines give the names that styles use.
  set(UBRA_RC_CONSTANTS
    ${ui_dir}/Windowing.h
    ${ui_dir}/Dialogs.h
    ${ui_dir}/Controls.h
    ${ui_dir}/PropertySheets.h)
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
