// A custom action of the Windows Installer package, run once the package
// has written or removed the codec's entries: Explorer reads the file types
// again, so that .trn files get their thumbnails, or lose them, without
// signing out.
#include <windows.h>
#include <msi.h>
#include <shlobj.h>

extern "C" UINT WINAPI RefreshAssociations(MSIHANDLE) {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return ERROR_SUCCESS;
}
