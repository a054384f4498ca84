// Whole-file replacement that never leaves a truncated file behind: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary file is renamed
// over the target. On any failure the old file is left exactly as it was.
//
// The temporary file is named ".<target name>.tmp<pid>-<serial>" and is locked (flock) for as
// long as its writer holds it. A writer that was killed leaves its temporary file behind; the
// next replacement of the same target removes every such file whose writer no longer runs
// (its process is gone and nobody holds its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace atomicfile {

// True on success; on failure false with a readable reason in `error` (when given).
bool WriteFile(const std::string& fileName, std::string_view bytes, std::string* error = nullptr);

// A replacement written piece by piece (a download): Create, Append any number of times,
// Commit. Destroyed without a successful Commit, it removes its temporary file and the target
// stays as it was.
class TReplacement {
public:
    TReplacement() = default;
    ~TReplacement();
    TReplacement(const TReplacement&) = delete;
    TReplacement& operator=(const TReplacement&) = delete;

    // Makes the temporary file beside `target`; a replaced target's permissions are kept, a
    // new one gets the usual ones (the umask applies).
    bool Create(const std::string& target, std::string* error = nullptr);
    bool Append(std::string_view bytes, std::string* error = nullptr);
    // Flushes the file to disk and renames it over the target.
    bool Commit(std::string* error = nullptr);

    const std::string& TempName() const { return FTemp; }

private:
    bool Abandon(const std::string& what, int err, std::string* error);

    std::string FTarget;
    std::string FTemp;
    int FFd = -1;
};

// Writes all of `size` bytes to `fd`, again after an interrupted call. False (errno set) when
// a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);
// The same at a file position (pwrite).
bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Removes the temporary files of `target` whose writers no longer run; the number removed.
// Every replacement of a target does this first.
int RemoveDeadTemporaries(const std::string& target);

} // namespace atomicfile
