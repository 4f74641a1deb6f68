/*
 * Turns a file's last-write time into local calendar fields through stat and localtime_r, giving
 * nullopt when either call fails.
 */
#include <sys/stat.h>

#include <ctime>

#include "tools/mkpayload/pack.h"

namespace mkpayload {

std::optional<LocalTime> LastWriteLocalTime(const std::filesystem::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return std::nullopt;
  std::tm local{};
  if (localtime_r(&info.st_mtime, &local) == nullptr) return std::nullopt;
  // struct tm counts years from 1900 and months from 0, so October 2017 arrives as 117 and 9.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace mkpayload
