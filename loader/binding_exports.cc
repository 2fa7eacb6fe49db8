#include "loader/binding_exports.h"

namespace velk::binding {
namespace {

constexpr ExportName kExportNames[] = {
    {"CSharp_VelkPrepareEnvironment", "_CSharp_VelkPrepareEnvironment@12"},
    {"CSharp_VelkInitialize", "_CSharp_VelkInitialize@0"},
    {"CSharp_VelkFinalize", "_CSharp_VelkFinalize@0"},
    {"CSharp_VelkFireEvents", "_CSharp_VelkFireEvents@0"},
    {"CSharp_VelkFactory", "_CSharp_VelkFactory@0"},
    {"CSharp_VelkGetSdkVersion", "_CSharp_VelkGetSdkVersion@8"},
    {"CSharp_CSharpVelkRegisterEvent", "_CSharp_CSharpVelkRegisterEvent@8"},
    {"CSharp_CSharpVelkUnRegisterEvent", "_CSharp_CSharpVelkUnRegisterEvent@8"},
    {"CSharp_CSharpVelkUnRegisterAllEvent",
     "_CSharp_CSharpVelkUnRegisterAllEvent@0"},
    {"CSharp_NewInt", "_CSharp_NewInt@0"},
    {"CSharp_GetInt", "_CSharp_GetInt@4"},
    {"CSharp_SetInt", "_CSharp_SetInt@8"},
    {"CSharp_DeleteInt", "_CSharp_DeleteInt@4"},
    {"CSharp_NewInt64", "_CSharp_NewInt64@0"},
    {"CSharp_GetInt64", "_CSharp_GetInt64@4"},
    {"CSharp_SetInt64", "_CSharp_SetInt64@12"},
    {"CSharp_DeleteInt64", "_CSharp_DeleteInt64@4"},
    {"SWIGRegisterExceptionCallbacks_velk_api",
     "_SWIGRegisterExceptionCallbacks_velk_api@44"},
    {"SWIGRegisterExceptionArgumentCallbacks_velk_api",
     "_SWIGRegisterExceptionArgumentCallbacks_velk_api@12"},
    {"SWIGRegisterStringCallback_velk_api",
     "_SWIGRegisterStringCallback_velk_api@4"},
};

}  // namespace

std::span<const ExportName> BindingExportNames() { return kExportNames; }

}  // namespace velk::binding
