/*
 * Reads a usage log file named on the command line, in 64 KiB chunks, after refusing anything that
 * is not a regular file. It counts bytes since the last newline across chunks and returns early,
 * with a success status, once one line grows past kMaxUsageLineBytes.
 */
#include "usage/usage_log_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "usage/usage_chain.h"

namespace tarn {

Status read_usage_log_file(const std::string& path, std::string* content) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return Status::io_error("cannot read " + path + ": " + error.message());
  if (!std::filesystem::is_regular_file(status)) {
    return Status::io_error(path + " is not a regular file; name a usage-YYYY-MM.log file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::io_error("cannot read " + path);
  std::string bytes;
  std::size_t line_length = 0;
  char buffer[65536];
  // A short final read fails, but gcount still holds the bytes it got, so they are taken too.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      // For example, with a limit of 1048576, the 1048577th byte since the last newline stops the
      // read; the content keeps it through index i.
      line_length = buffer[i] == '\n' ? 0 : line_length + 1;
      if (line_length > kMaxUsageLineBytes) {
        bytes.append(buffer, i + 1);
        *content = std::move(bytes);
        return Status::ok();
      }
    }
    bytes.append(buffer, got);
  }
  // This separates a real read error from the end of file that ends the loop.
  if (in.bad()) return Status::io_error("cannot read " + path);
  *content = std::move(bytes);
  return Status::ok();
}

}  // namespace tarn
