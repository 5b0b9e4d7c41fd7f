#include "usage/usage_files.h"

#include <utility>

#include "usage/utc_time.h"

namespace tarn {
namespace {

constexpr const char kPrefix[] = "usage-";
constexpr const char kSuffix[] = ".log";

}  // namespace

std::string usage_file_name(int64_t t) {
  // "YYYY-MM" is the first seven characters of the RFC 3339 text.
  return kPrefix + rfc3339_utc(t).substr(0, 7) + kSuffix;
}

bool is_usage_file_name(const std::string& name) {
  // usage-YYYY-MM.log
  if (name.size() != 17 || name.compare(0, 6, kPrefix) != 0 || name[10] != '-' ||
      name.compare(13, 4, kSuffix) != 0) {
    return false;
  }
  for (std::size_t i : {6, 7, 8, 9, 11, 12}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

Status usage_log_files(LogDirectory& directory, std::vector<std::string>* names) {
  std::vector<std::string> listed;
  const Status status = directory.list(kPrefix, kSuffix, &listed);
  names->clear();
  // The directory lists them in byte order: the month in the name sorts
  // them oldest first.
  for (std::string& name : listed) {
    if (is_usage_file_name(name)) names->push_back(std::move(name));
  }
  return status;
}

}  // namespace tarn
