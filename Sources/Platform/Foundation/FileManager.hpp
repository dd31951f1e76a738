// The file system as the core library uses it: the well-known folders (home, temporary,
// Application Support, caches), whole-file reads and writes (plain or atomic), listing,
// copying, moving, removing, permissions and sizes, coordinated access, the local folder of an
// iCloud container, and random UUID texts.
//
// The folders come from the installed Environment at each call. When there is no home, every
// folder below it is absent, and nothing is ever created or deleted relative to it.
// Every failure throws FileError, whose message names the path and the system's reason; tests
// inject such failures through Environment::fileFault.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {

// A failed file-system operation: the message says what was attempted on which path and why;
// code() is the errno value behind it.
class FileError : public PlatformError {
 public:
  FileError(std::string message, int code, std::filesystem::path path)
      : PlatformError(std::move(message)), code_(code), path_(std::move(path)) {}

  int code() const { return code_; }
  const std::filesystem::path& path() const { return path_; }
  bool isFileNotFound() const;

 private:
  int code_;
  std::filesystem::path path_;
};

// One entry of a folder listing. isDirectory is the entry's own type: a symbolic link is never
// a directory here, wherever it points.
struct DirectoryEntry {
  std::string name;
  std::filesystem::path url;
  bool isDirectory = false;

  bool operator==(const DirectoryEntry&) const = default;
};

// One item found below a folder by FileManager::enumerateItems.
struct EnumeratedItem {
  std::filesystem::path url;
  // The item's own type: a symbolic link is never a regular file here.
  bool isRegularFile = false;
  // The space the item takes on disk (its allocated blocks), in bytes.
  std::uint64_t totalFileAllocatedSize = 0;

  bool operator==(const EnumeratedItem&) const = default;
};

namespace FileManager {

using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;

// The installed environment's home folder; absent when there is none.
std::optional<Path> homeDirectory();

// "~" and "~/..." with the home folder put in place of "~"; any other text unchanged. Absent
// when the text needs a home and there is none ("~name" forms are not supported: absent).
std::optional<Path> expandingTildeInPath(std::string_view text);

// The installed environment's temporary folder. Throws FileError when the environment sets none
// or only a relative one.
Path temporaryDirectory();

// home + "Library/Application Support", home + "Library/Caches"; absent without a home. Nothing
// is created on disk.
std::optional<Path> applicationSupportDirectory();
std::optional<Path> cachesDirectory();

// The whole content of a file.
Bytes contents(const Path& file);
// The whole content of a regular file of at most `maxBytes` bytes, for files from elsewhere. A
// larger file fails with EFBIG, judged from its size before anything is read; at most
// maxBytes + 1 bytes are ever read, so a file that grows meanwhile fails the same way. Anything
// but a regular file fails with EINVAL (a FIFO without waiting for a writer). A symbolic link
// at the path itself is not followed: it fails with ELOOP, so that the caller decides where
// links may lead.
Bytes contents(const Path& file, std::uint64_t maxBytes);

// Writes the bytes to the file, created or truncated in place (a plain write).
void write(const Path& file, std::span<const std::uint8_t> bytes);
void write(const Path& file, std::string_view bytes);

// Writes the bytes to a temporary file in the same folder, flushes it to disk, then renames it
// over the target: a reader sees the old content or the new, never a mix. On failure the old
// file is left as it was and no temporary file remains. The folder must exist.
void writeAtomically(const Path& file, std::span<const std::uint8_t> bytes);
void writeAtomically(const Path& file, std::string_view bytes);
// The same, the file getting exactly the permission bits `mode` (07777), whatever the umask; it
// is never readable by more than `mode` allows while it is written.
void writeAtomically(const Path& file, std::span<const std::uint8_t> bytes, mode_t mode);
void writeAtomically(const Path& file, std::string_view bytes, mode_t mode);

// Creates a folder; with intermediates also its missing parents, and an existing folder is then
// no error.
void createDirectory(const Path& folder, bool withIntermediateDirectories);

// Creates a new folder with exactly these permissions (the umask does not narrow them). Fails
// when anything is at the path, a symbolic link included; the parent must exist.
void createNewDirectory(const Path& folder, mode_t permissions);

// Creates a folder and whichever of its parents are missing, each folder it creates getting
// exactly these permissions; folders that exist (through symbolic links too) are left as they
// are, and an existing folder is no error. Fails when something that is not a folder is in the
// way. A failure part-way leaves the folders made so far.
void createDirectories(const Path& folder, mode_t permissions);

// Creates a new file holding the bytes, with exactly these permissions from its creation on.
// Fails when anything is at the path, a symbolic link included (never followed). A failure after
// the file was created removes it again.
void createNewFile(const Path& file, std::span<const std::uint8_t> bytes, mode_t permissions);
void createNewFile(const Path& file, std::string_view bytes, mode_t permissions);

// The entries of a folder (never "." or ".."), sorted by name; hidden entries (names beginning
// with ".") only when asked for.
std::vector<DirectoryEntry> contentsOfDirectory(const Path& folder, bool includingHiddenFiles = false);

// Everything below a folder, at every depth, hidden items included, each folder before its
// content; symbolic links are reported, never followed. Throws when the folder itself cannot be
// listed; a subfolder that cannot be listed, or an item whose attributes cannot be read, is
// passed over.
std::vector<EnumeratedItem> enumerateItems(const Path& folder);

// True iff the item exists, following symbolic links (a dangling link does not exist). The
// second form also tells whether it is a directory.
bool fileExists(const Path& item);
bool fileExists(const Path& item, bool& isDirectory);
// True iff anything is at the path, a dangling symbolic link included (links are not followed):
// the test for a name that is taken.
bool itemExists(const Path& item);

// Removes the item and, for a folder, everything in it. A symbolic link is removed, never
// followed, wherever it lies in the tree and even when it takes the place of a folder during the
// removal. An item below that cannot be removed is passed over and the rest still goes; then the
// first failure is thrown. A missing item is an error. The fault seam is asked for the item
// (FileOperation::remove) and then for each item below it (removeContent), each folder before
// its content; a folder it fails is left whole.
void removeItem(const Path& item);

// Removes an empty folder and nothing else (rmdir): a folder that still holds anything, a file
// and a symbolic link all fail and stay as they are. For folders that something else may fill,
// such as a mount point whose file system is still mounted.
void removeEmptyDirectory(const Path& folder);

// Copies a file, a symbolic link or a whole folder. Fails when the destination exists or lies
// inside the source.
void copyItem(const Path& source, const Path& destination);

// Moves an item; never replaces an existing destination. Across volumes it copies and then
// removes the source.
void moveItem(const Path& source, const Path& destination);

// Moves an item within its volume by renaming it: all at once or not at all, never replacing an
// existing destination (EEXIST) and never copying (another volume fails with EXDEV). The fault
// seam is asked as for moveItem (FileOperation::rename, with the source).
void renameItem(const Path& source, const Path& destination);

// The POSIX permission bits (07777) of an item, following symbolic links; and setting them.
mode_t posixPermissions(const Path& item);
void setPosixPermissions(const Path& item, mode_t permissions);

// The size of a file in bytes, following symbolic links.
std::uint64_t fileSize(const Path& item);

// The local folder of the iCloud ubiquity container with the given identifier, as the system
// keeps it: home + "Library/Mobile Documents/" + the identifier with every "." turned into "~"
// ("iCloud.com.vantrope.dayloom" is "iCloud~com~vantrope~dayloom"). Absent (iCloud not
// available) without a home, when no folder is there, and for an identifier that is not one
// plain file-name component. Nothing is created.
std::optional<Path> urlForUbiquityContainerIdentifier(std::string_view identifier);

// Coordinated access: runs the accessor with the item's path, unless the environment's
// fileCoordinator refuses (its error is thrown) or declines (the accessor is not run).
// The deleting form is a write coordinated for deleting the item.
using Accessor = std::function<void(const Path& item)>;
void coordinateReadingItem(const Path& item, const Accessor& accessor);
void coordinateWritingItemForDeleting(const Path& item, const Accessor& accessor);

// A new random UUID as upper-case text, such as "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
// (platform::uuidString, the one generator).
using platform::uuidString;

}  // namespace FileManager
}  // namespace platform
