// The entry Windows calls when novra.dll is loaded into a process or leaves it. The library has
// nothing to do when a host thread starts or ends, so it asks not to be told of each one. Every
// process-wide value starts as zero data; only the per-thread storage slots are taken here, so that
// a process without a free one fails to load the DLL instead of losing a thread's values later,
// and given back at unload.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "base/thread_value.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    (void)DisableThreadLibraryCalls(instance);
    if (!novra::ReserveThreadSlots()) {
      novra::ReleaseThreadSlots();
      return FALSE;
    }
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // FreeLibrary, not the end of the process (whose indices go with it).
    novra::ReleaseThreadSlots();
  }
  return TRUE;
}
#endif
