#pragma once
// The one way the program reads and writes whole files. A write replaces the file atomically:
// after a crash or power cut the file holds either its old or its new content, never a mix.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

// The whole content of a regular file; no result when it is missing, is not a regular file,
// cannot be read, or is larger than `maxBytes`.
std::optional<std::string> readWholeFile(const std::string& path,
                                         std::size_t maxBytes = std::size_t{1} << 30);

// Replaces the file with `bytes`: writes a temporary file in the same folder, flushes it to
// disk, renames it over the file and flushes the folder. On any failure the temporary file is
// removed, the old file (if any) is left as it was, and the result is false. A new file is
// readable by its owner only; an existing file keeps its permissions. A symbolic link is
// followed, so the file it names is replaced and the link stays.
bool writeWholeFileAtomic(const std::string& path, std::string_view bytes);

// True when `path` names a regular file (after following links).
bool fileExists(const std::string& path);

// Removes the file. True when no file of that name is left (also when there was none).
bool removeFile(const std::string& path);

// Creates the folder and its missing parents (owner-only permissions). True when it exists
// as a folder afterwards.
bool makeFolders(const std::string& path);

// Test seam: a device that fills up. While set, every atomic write stops after `bytes` bytes of
// content, as if the disk were full, and fails. std::nullopt turns it off.
void failWritesAfterBytesForTesting(std::optional<std::size_t> bytes);

}  // namespace tarvo::platform
