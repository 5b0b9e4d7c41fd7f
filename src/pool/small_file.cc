#include "pool/small_file.h"

#include <exception>
#include <filesystem>
#include <fstream>

#include "log/printable.h"

namespace tarn {

bool read_small_file(const std::string& path, std::size_t max_bytes, const std::string& what,
                     std::string* text, std::string* error) {
  // Opening a FIFO waits for a writer, and a device can block on a read: only
  // a regular file (or a link to one) is opened at all.
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(path, status_error);
  if (std::filesystem::is_fifo(status) || std::filesystem::is_character_file(status) ||
      std::filesystem::is_block_file(status) || std::filesystem::is_socket(status)) {
    *error = printable(path) + ": not a regular file";
    return false;
  }
  std::string read;
  bool readable = false;
  try {
    std::ifstream file(path, std::ios::binary);
    char buffer[4096];
    // Reading stops past the limit, so that a wrong file cannot exhaust memory.
    while (file && read.size() <= max_bytes) {
      file.read(buffer, sizeof buffer);
      read.append(buffer, static_cast<std::size_t>(file.gcount()));
    }
    readable = file.eof() && !file.bad();
  } catch (const std::exception&) {
    readable = false;  // a directory, for instance, fails inside the stream
  }
  if (read.size() > max_bytes) {
    *error = printable(path) + ": larger than " + std::to_string(max_bytes / 1024) +
             " KiB; not a " + what;
    return false;
  }
  if (!readable) {
    *error = printable(path) + ": cannot be read";
    return false;
  }
  *text = std::move(read);
  return true;
}

}  // namespace tarn
