// Reading a small text file that an administrator names (a pool definition,
// a policy) without being stalled or exhausted by a wrong one.
#pragma once

#include <cstddef>
#include <string>

namespace tarn {

// Reads the regular file at `path` whole into `*text`. A FIFO, device or
// socket is never opened (opening or reading one can wait for ever); a file
// larger than `max_bytes` is refused. On a fault returns false and sets
// `*error`, naming the path, to "...: not a regular file", "...: cannot be
// read" or "...: larger than N KiB; not a WHAT".
bool read_small_file(const std::string& path, std::size_t max_bytes, const std::string& what,
                     std::string* text, std::string* error);

}  // namespace tarn
