// The seven exports of libQuarvel.so, as a host binds them by name. Byte sets
// are passed as the address of the caller's ByteSet variable; blocks handed
// out belong to the caller, who frees them on the process heap
// (velk::platform::ProcessHeapFree).
#ifndef VELK_INSTALLER_HELPER_QUARVEL_EXPORTS_H_
#define VELK_INSTALLER_HELPER_QUARVEL_EXPORTS_H_

#include <cstdint>

namespace quarvel::exports {

using ByteSet = uint8_t*;
using Routine = void (*)();

using IntegrityCheckProcedureFn = int32_t (*)(int32_t, ByteSet*, ByteSet*);
using IntegrityCheckProcedureAFn = int32_t (*)(const char*, ByteSet*, ByteSet*);
using IntegrityCheckProcedureTrxFn = int32_t (*)(const char*, int32_t, ByteSet*,
                                                 ByteSet*);
using ReadTheNewPeriodOfAttributeDataFn = int32_t (*)(const char*, const char*,
                                                      ByteSet*, const char*);
using WriteTheNewPeriodOfAttributeDataFn = int32_t (*)(const char*, const char*,
                                                       ByteSet*, const char*);
using CallMd5Fn = const char* (*)(ByteSet*);
// Template, output, key, Res, routine, BiD, icon, the twelve version texts
// (Comments .. SpecialBuild), and an ignored integer.
using AdjustTheExternalExecutableProgramFn =
    int32_t (*)(const char*, const char*, const char*, ByteSet*, Routine,
                ByteSet*, const char*, const char*, const char*, const char*,
                const char*, const char*, const char*, const char*, const char*,
                const char*, const char*, const char*, const char*, int32_t);

}  // namespace quarvel::exports

#endif  // VELK_INSTALLER_HELPER_QUARVEL_EXPORTS_H_
