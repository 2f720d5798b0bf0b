// The registrar: runs registration scripts against the persistent registry,
// keeps the scripts that modules carry as resources, and registers type
// libraries from their TypeLibInfo records.
//
// Script form (one or more root blocks; names and strings may be quoted with
// '...', a doubled quote standing for one):
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {F333D243-52AE-450e-B927-7B0A458465FA} = s 'ScannerMgr Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Free'
//               }
//           }
//       }
//   }
// Roots: HKCR, HKCU, HKLM, HKU and their long names. Value types: s (REG_SZ),
// e (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hex), q (REG_QWORD), b (hex
// bytes), m (REG_MULTI_SZ, items separated by "\0" in the text). Key flags:
// ForceRemove (deleted whole before registration and at removal), NoRemove
// (never deleted at removal; its children are), Delete (deleted at
// registration). At removal a key without flags is deleted once it has no
// subkeys left. %NAME% is replaced from the replacement list (%% is one '%');
// an unknown name is an error.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/TypeLibInfo.h"

namespace platform {

// Replacement names are compared without regard to case.
struct RegistrarNameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};
using RegistrarReplacements = std::map<std::u16string, std::u16string, RegistrarNameLess>;

// Parses and runs a script: registration or removal, as one registry change
// (all of it or nothing). S_OK; E_INVALIDARG for a script that does not parse
// (with the line and the reason in *error); REGDB_E_WRITEREGDB or the registry
// error as an HRESULT when the registry refuses.
HRESULT RunRegistrarScript(std::u16string_view script, bool doRegister, const RegistrarReplacements& replacements,
                           std::string* error = nullptr);

// Resources: each registration script is embedded in its module at build time
// (ubra_embed_registrar) and registered here under the module that holds
// `addressInModule`, with its resource id.
void RegisterModuleResource(const void* addressInModule, UINT id, const char* utf8Text);
void UnregisterModuleResource(const void* addressInModule, UINT id);
// The script text, or false when the module carries no such resource.
bool FindModuleResource(const void* addressInModule, UINT id, std::u16string& text);
// Runs resource `id` of the module that holds `addressInModule`, with
// %MODULE% = that module's file path added to the replacements.
// HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND) for a missing resource.
HRESULT RunModuleRegistrar(const void* addressInModule, UINT id, bool doRegister,
                           const RegistrarReplacements& extra = {}, std::string* error = nullptr);

// The full file path of the module (shared library or program) that holds the
// address; empty when none does.
std::u16string ModulePathOf(const void* addressInModule);

// Type libraries. Registration writes, under HKEY_CLASSES_ROOT:
//   TypeLib\{libid}\major.minor (hex) = the help string, or else the name
//       0\win32 = the module path;  FLAGS = "0";  HELPDIR = the module's folder
//   Interface\{iid} = the interface name, for each automation interface,
//       ProxyStubClsid32 = CLSID_PSAutomation;  TypeLib = {libid}, Version = "major.minor"
// Removal deletes exactly those keys (and TypeLib\{libid} when no other
// version is left under it).
HRESULT RegisterTypeLibInfo(const TypeLibInfo& library, std::u16string_view modulePath);
HRESULT UnRegisterTypeLibInfo(const TypeLibInfo& library);

}  // namespace platform

// The marshaller that serves every automation interface from its type library.
inline constexpr CLSID CLSID_PSAutomation = platform::MakeGuid("{E83D212E-2915-4D0E-ABC4-10C594DAA78A}");
