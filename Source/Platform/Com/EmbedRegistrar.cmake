# ubra_embed_registrar(target ID file.rgs): embeds a registrar script in a
# module (shared library or program) as resource ID, for CComModule's
# UpdateRegistryFromResource and DECLARE_REGISTRY_RESOURCEID(ID).
#   include(${CMAKE_SOURCE_DIR}/Source/Platform/Com/EmbedRegistrar.cmake)
#   ubra_embed_registrar(Chronex 101 Chronex.rgs)
include_guard(GLOBAL)

function(ubra_embed_registrar target id script)
  get_filename_component(script_path "${script}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # Re-run the configuration when the script changes, so the module carries
  # the current text.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script_path}")
  file(READ "${script_path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_registrar_${id}.cpp")
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated from ${script_path}: registrar resource ${id} of ${target}.
#include \"Platform/Com/Registrar.h\"

namespace {
const char kScript[] = {${bytes} 0};
const char kAnchor = 0;
struct Resource {
    Resource() { platform::RegisterModuleResource(&kAnchor, ${id}, kScript); }
    ~Resource() { platform::UnregisterModuleResource(&kAnchor, ${id}); }
} resource;
}  // namespace
" @ONLY)
  target_sources(${target} PRIVATE "${output}")
endfunction()
