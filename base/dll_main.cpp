// The entry Windows calls when novra.dll is loaded into a process or leaves it. The library has
// nothing to do when a host thread starts or ends, so it asks not to be told of each one, and
// does nothing else here: every process-wide value starts as zero data.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) (void)DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
