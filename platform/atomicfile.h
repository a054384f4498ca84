// Whole-file replacement that never leaves a truncated file behind: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary file is renamed
// over the target. On any failure the old file is left exactly as it was.
#pragma once

#include <string>
#include <string_view>

namespace atomicfile {

// True on success; on failure false with a readable reason in `error` (when given).
bool WriteFile(const std::string& fileName, std::string_view bytes, std::string* error = nullptr);

} // namespace atomicfile
