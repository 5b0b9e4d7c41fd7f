// TempStateDir: a fresh state directory for tests of the POSIX state store.
// Points TARN_STATE_DIR at it while it lives, then restores the variable and
// removes the directory with everything in it. POSIX only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

class TempStateDir {
 public:
  TempStateDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarn-state-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) != nullptr) root_ = pattern;
    if (const char* old = ::getenv("TARN_STATE_DIR")) previous_ = old;
    point_at(root_);
  }
  ~TempStateDir() {
    if (previous_) {
      ::setenv("TARN_STATE_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TARN_STATE_DIR");
    }
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  TempStateDir(const TempStateDir&) = delete;
  TempStateDir& operator=(const TempStateDir&) = delete;

  // The directory made for the test; empty when it could not be made.
  const std::string& root() const { return root_; }
  // Points the store somewhere else (a path inside root(), typically).
  void point_at(const std::string& dir) { ::setenv("TARN_STATE_DIR", dir.c_str(), 1); }

 private:
  std::string root_;
  std::optional<std::string> previous_;
};
