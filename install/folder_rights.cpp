#include "install/folder_rights.h"

#include "base/folder_text.h"
#include "base/path_chars.h"

namespace install {

bool LacksRightsFor(platform::OsServices& os, const std::string& folder_text) {
  // The target and each folder above it, as text up to a separator: "C:\a\b\", "C:\a\",
  // "C:\". A relative path stops at its first folder; a UNC path at its share.
  const std::string target = base::WithSeparator(folder_text);
  const bool unc =
      target.size() > 1 && base::IsPathSeparator(target[0]) && base::IsPathSeparator(target[1]);
  bool is_target = true;
  for (size_t end = target.size(); end > 0 && !(unc && end < 3);
       end = target.find_last_of("\\/", end - 2) + 1) {  // npos + 1 == 0 ends it
    const std::string folder = target.substr(0, end);
    if (const auto attributes = os.GetFileAttributes(folder)) {
      return (*attributes & platform::kAttributeDirectory) &&
             os.ProbeCreate(folder, !is_target) == platform::kErrorAccessDenied;
    }
    if (end < 2) break;
    is_target = false;
  }
  return false;
}

}  // namespace install
