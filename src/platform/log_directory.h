// tarn::LogDirectory: the folder that keeps TARN's record files (the usage
// log): the state directory on POSIX, %ProgramData%\TARN on Windows, the same
// for the console and the service. Files are only ever appended to.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace tarn {

class LogDirectory {
 public:
  virtual ~LogDirectory() = default;

  // Appends `bytes` to the file `name` (no path), creating the folder and
  // the file when missing. On POSIX a new file is owner-only and, written by
  // root, belongs to the state directory's owner, so that the service can go
  // on appending to it.
  virtual Status append(const std::string& name, const std::string& bytes) = 0;
  // The whole file; NotFound when it does not exist.
  virtual Status read(const std::string& name, std::string* content) = 0;
  // The names of the files that start with `prefix` and end with `suffix`,
  // in byte order. An absent folder holds no files.
  virtual Status list(const std::string& prefix, const std::string& suffix,
                      std::vector<std::string>* names) = 0;
  // The file as a person would look for it.
  virtual std::string location(const std::string& name) const = 0;
};

}  // namespace tarn
