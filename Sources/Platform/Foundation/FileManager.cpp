#include "Platform/Foundation/FileManager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

namespace platform {

bool FileError::isFileNotFound() const { return code_ == ENOENT; }

namespace FileManager {
namespace {

[[noreturn]] void fail(std::string_view action, const Path& path, int code) {
  std::string message = "Couldn't " + std::string(action) + " “" + path.string() + "”: " + std::strerror(code);
  throw FileError(std::move(message), code, path);
}

// The failure a test injected at this step (see Environment::fileFault); 0 when none.
int injectedFault(FileOperation operation, const Path& path) {
  const std::shared_ptr<const Environment> environment = Environment::current();
  return environment->fileFault ? environment->fileFault(operation, path) : 0;
}

void failIfInjected(std::string_view action, FileOperation operation, const Path& path) {
  if (int code = injectedFault(operation, path)) fail(action, path, code);
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes everything, resuming after interruptions and short writes; returns 0 or the errno.
int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// Reads the descriptor to its end.
int readAll(int fd, Bytes& into) {
  std::array<std::uint8_t, 64 * 1024> buffer;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    into.insert(into.end(), buffer.begin(), buffer.begin() + got);
  }
}

std::optional<Path> belowHome(const Path& relative) {
  std::optional<Path> home = homeDirectory();
  if (!home) return std::nullopt;
  return *home / relative;
}

// Copies one regular file to a destination that must not exist yet.
void copyFile(const Path& source, const Path& destination, mode_t mode) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("open", source, errno);
  FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
  if (out.get() < 0) fail("create", destination, errno);
  std::array<std::uint8_t, 64 * 1024> buffer;
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", source, errno);
    if (got == 0) break;
    if (int error = writeAll(out.get(), std::span(buffer).first(static_cast<std::size_t>(got)))) {
      fail("write", destination, error);
    }
  }
  if (int error = out.close()) fail("write", destination, error);
}

// Copies an item of any kind into a destination that must not exist; symbolic links are copied
// as links. What it created is left for the caller to remove on failure.
void copyTree(const Path& source, const Path& destination) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) fail("copy", source, errno);
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    Path target = std::filesystem::read_symlink(source, error);
    if (error) fail("read the link", source, error.value());
    if (::symlink(target.c_str(), destination.c_str()) != 0) fail("create", destination, errno);
  } else if (S_ISDIR(info.st_mode)) {
    if (::mkdir(destination.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) fail("create", destination, errno);
    for (const DirectoryEntry& entry : contentsOfDirectory(source, true)) {
      copyTree(entry.url, destination / entry.name);
    }
    ::chmod(destination.c_str(), info.st_mode & 07777);
  } else if (S_ISREG(info.st_mode)) {
    copyFile(source, destination, info.st_mode);
  } else {
    fail("copy", source, ENOTSUP);
  }
}

// Removes what a failed copy left behind; the copy's own error is the one that matters.
void discardPartialCopy(const Path& destination) {
  std::error_code ignored;
  std::filesystem::remove_all(destination, ignored);
}

void throwIfExists(const Path& destination) {
  struct stat info {};
  if (::lstat(destination.c_str(), &info) == 0) fail("create", destination, EEXIST);
}

// rename() that fails with EEXIST rather than replace; returns 0 or the errno.
int renameWithoutReplacing(const Path& source, const Path& destination) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the exclusive rename. For a file a hard link is just as exclusive;
  // otherwise the destination is checked first, which leaves a window the system gives no way
  // to close.
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) {
    if (::link(source.c_str(), destination.c_str()) == 0) return ::unlink(source.c_str()) == 0 ? 0 : errno;
    if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return errno;
  }
  if (::lstat(destination.c_str(), &info) == 0) return EEXIST;
  return ::rename(source.c_str(), destination.c_str()) == 0 ? 0 : errno;
}

void coordinate(const Path& item, const Accessor& accessor) {
  const std::shared_ptr<const Environment> environment = Environment::current();
  if (environment->fileCoordinator && !environment->fileCoordinator(item)) return;
  accessor(item);
}

}  // namespace

std::optional<Path> homeDirectory() { return Environment::current()->home; }

std::optional<Path> expandingTildeInPath(std::string_view text) {
  if (text.empty() || text.front() != '~') return Path(text);
  if (text.size() > 1 && text[1] != '/') return std::nullopt;
  std::optional<Path> home = homeDirectory();
  if (!home) return std::nullopt;
  std::string_view rest = text.substr(1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest.empty() ? *home : *home / rest;
}

Path temporaryDirectory() {
  Path folder = Environment::current()->temporaryDirectory;
  // Files placed relative to an unset or relative folder would land in the working directory.
  if (folder.empty()) throw FileError("No temporary folder is set.", ENOENT, folder);
  if (!folder.is_absolute()) {
    throw FileError("The temporary folder “" + folder.string() + "” is not absolute.", ENOENT, folder);
  }
  return folder;
}

std::optional<Path> applicationSupportDirectory() { return belowHome("Library/Application Support"); }

std::optional<Path> cachesDirectory() { return belowHome("Library/Caches"); }

Bytes contents(const Path& file) {
  // Non-blocking, so that a FIFO in place of a file fails instead of waiting for a writer.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) fail("open", file, errno);
  Bytes bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("read", file, errno);
  if (S_ISREG(info.st_mode)) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  } else if (!S_ISDIR(info.st_mode)) {
    fail("read", file, EINVAL);  // a device, FIFO or socket is no file to read whole
  }
  if (int error = readAll(fd.get(), bytes)) fail("read", file, error);
  return bytes;
}

Bytes contents(const Path& file, std::uint64_t maxBytes) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) fail("open", file, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("read", file, errno);
  if (!S_ISREG(info.st_mode)) fail("read", file, EINVAL);
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) fail("read", file, EFBIG);
  Bytes bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  // One byte more than allowed tells a file that grew past the cap from one that ends there.
  const std::size_t limit = maxBytes < bytes.max_size() ? static_cast<std::size_t>(maxBytes) + 1 : bytes.max_size();
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, std::max(bytes.size() * 2, std::size_t{64 * 1024})));
    }
    ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", file, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxBytes) fail("read", file, EFBIG);
  bytes.resize(filled);
  return bytes;
}

void write(const Path& file, std::span<const std::uint8_t> bytes) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail("write", file, errno);
  failIfInjected("write", FileOperation::write, file);
  if (int error = writeAll(fd.get(), bytes)) fail("write", file, error);
  if (int error = fd.close()) fail("write", file, error);
}

void write(const Path& file, std::string_view bytes) { write(file, asBytes(bytes)); }

namespace {

// Without a mode the new file gets 0666 less the umask, as any new file does; with one it gets
// exactly that mode, and never more than it while it is being written.
// mkdir with exactly these permissions; returns 0 or the errno. mkdir never follows a link at
// the path and fails when anything is there. The umask can only narrow the mode, so the folder is
// never wider than asked, even before the exact bits are set through a descriptor of the folder
// itself.
int makeDirectory(const Path& folder, mode_t permissions) {
  if (::mkdir(folder.c_str(), permissions & 07777) != 0) return errno;
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int error = fd.get() < 0 ? errno : 0;
  if (error == 0 && ::fchmod(fd.get(), permissions & 07777) != 0) error = errno;
  if (error != 0) ::rmdir(folder.c_str());
  return error;
}

// The parents first, then the folder; what exists is left as it is.
void makeMissingDirectories(const Path& folder, mode_t permissions) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fail("create the folder", folder, ENOTDIR);
    return;
  }
  if (errno != ENOENT) fail("create the folder", folder, errno);
  const Path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) makeMissingDirectories(parent, permissions);
  int error = makeDirectory(folder, permissions);
  // Made by someone else in the meantime: as good as made here.
  if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  if (error != 0) fail("create the folder", folder, error);
}

void writeAtomicallyWithMode(const Path& file, std::span<const std::uint8_t> bytes, std::optional<mode_t> mode) {
  const Path folder = file.has_parent_path() ? file.parent_path() : Path(".");
  // A hidden name beside the target, created exclusively so that nothing else is clobbered, and
  // short whatever the target's name.
  Path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = folder / (".dayloom-write-" + uuidString());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? (*mode & 0777) : 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 8)) fail("write", file, errno);
  }
  FileDescriptor descriptor(fd);
  // Removes the temporary file on every failure path.
  struct Cleanup {
    const Path& path;
    bool armed = true;
    ~Cleanup() {
      if (armed) ::unlink(path.c_str());
    }
  } cleanup{temporary};

  if (mode && ::fchmod(descriptor.get(), *mode & 07777) != 0) fail("write", file, errno);
  failIfInjected("write", FileOperation::write, file);
  if (int error = writeAll(descriptor.get(), bytes)) fail("write", file, error);
  if (::fsync(descriptor.get()) != 0) fail("write", file, errno);
  if (int error = descriptor.close()) fail("write", file, error);
  failIfInjected("write", FileOperation::rename, file);
  if (::rename(temporary.c_str(), file.c_str()) != 0) fail("write", file, errno);
  cleanup.armed = false;
  // Makes the rename itself durable; a folder that cannot be synced does not undo the write.
  FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) ::fsync(folderFd.get());
}

}  // namespace

void writeAtomically(const Path& file, std::span<const std::uint8_t> bytes) {
  writeAtomicallyWithMode(file, bytes, std::nullopt);
}

void writeAtomically(const Path& file, std::string_view bytes) { writeAtomicallyWithMode(file, asBytes(bytes), std::nullopt); }

void writeAtomically(const Path& file, std::span<const std::uint8_t> bytes, mode_t mode) {
  writeAtomicallyWithMode(file, bytes, mode);
}

void writeAtomically(const Path& file, std::string_view bytes, mode_t mode) {
  writeAtomicallyWithMode(file, asBytes(bytes), mode);
}

void createDirectory(const Path& folder, bool withIntermediateDirectories) {
  failIfInjected("create the folder", FileOperation::createDirectory, folder);
  if (!withIntermediateDirectories) {
    if (::mkdir(folder.c_str(), 0777) != 0) fail("create the folder", folder, errno);
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) fail("create the folder", folder, error.value());
  // create_directories accepts an existing item only when it is a folder; check to be sure.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) fail("create the folder", folder, errno);
  if (!S_ISDIR(info.st_mode)) fail("create the folder", folder, ENOTDIR);
}

void createNewDirectory(const Path& folder, mode_t permissions) {
  failIfInjected("create the folder", FileOperation::createDirectory, folder);
  if (int error = makeDirectory(folder, permissions)) fail("create the folder", folder, error);
}

void createDirectories(const Path& folder, mode_t permissions) {
  failIfInjected("create the folder", FileOperation::createDirectory, folder);
  makeMissingDirectories(folder, permissions);
}

void createNewFile(const Path& file, std::span<const std::uint8_t> bytes, mode_t permissions) {
  // O_EXCL fails on anything at the path, a dangling link included; the mode applies from the
  // creation on, so no other user can open the file in between.
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions & 07777));
  if (fd.get() < 0) fail("create", file, errno);
  // From here on the file is ours: a failure removes it again.
  struct Cleanup {
    const Path& path;
    bool armed = true;
    ~Cleanup() {
      if (armed) ::unlink(path.c_str());
    }
  } cleanup{file};
  if (::fchmod(fd.get(), permissions & 07777) != 0) fail("set the permissions of", file, errno);
  failIfInjected("write", FileOperation::write, file);
  if (int error = writeAll(fd.get(), bytes)) fail("write", file, error);
  if (int error = fd.close()) fail("write", file, error);
  cleanup.armed = false;
}

void createNewFile(const Path& file, std::string_view bytes, mode_t permissions) {
  createNewFile(file, asBytes(bytes), permissions);
}

std::vector<DirectoryEntry> contentsOfDirectory(const Path& folder, bool includingHiddenFiles) {
  std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
  if (!directory) fail("list", folder, errno);
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) fail("list", folder, errno);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!includingHiddenFiles && name.front() == '.') continue;
    Path url = folder / name;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isDirectory = ::lstat(url.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({std::move(name), std::move(url), isDirectory});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

std::vector<EnumeratedItem> enumerateItems(const Path& folder) {
  // A folder's entries in reverse, so that the next one is taken from the back.
  auto listing = [](const Path& path) {
    std::vector<DirectoryEntry> entries = contentsOfDirectory(path, true);
    std::reverse(entries.begin(), entries.end());
    return entries;
  };
  std::vector<EnumeratedItem> items;
  // Listings still being walked, deepest last; the first is the only one that may throw.
  std::vector<std::vector<DirectoryEntry>> pending{listing(folder)};
  while (!pending.empty()) {
    if (pending.back().empty()) {
      pending.pop_back();
      continue;
    }
    DirectoryEntry entry = std::move(pending.back().back());
    pending.back().pop_back();
    struct stat info {};
    if (::lstat(entry.url.c_str(), &info) != 0) continue;
    items.push_back({entry.url, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_blocks) * 512});
    if (S_ISDIR(info.st_mode)) {
      try {
        pending.push_back(listing(entry.url));
      } catch (const FileError&) {
        // An unreadable subfolder hides only its own content.
      }
    }
  }
  return items;
}

bool fileExists(const Path& item) {
  struct stat info {};
  return ::stat(item.c_str(), &info) == 0;
}

bool fileExists(const Path& item, bool& isDirectory) {
  struct stat info {};
  isDirectory = false;
  if (::stat(item.c_str(), &info) != 0) return false;
  isDirectory = S_ISDIR(info.st_mode);
  return true;
}

bool itemExists(const Path& item) {
  struct stat info {};
  return ::lstat(item.c_str(), &info) == 0;
}

void removeItem(const Path& item) {
  struct stat info {};
  if (::lstat(item.c_str(), &info) != 0) fail("remove", item, errno);
  failIfInjected("remove", FileOperation::remove, item);
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(item.c_str()) != 0) fail("remove", item, errno);
    return;
  }
  const int top = ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) {
    // Replaced by a link or a file since it was looked at: it goes as itself.
    if ((errno == ELOOP || errno == ENOTDIR) && ::unlink(item.c_str()) == 0) return;
    fail("remove", item, errno);
  }
  std::unique_ptr<DIR, DirectoryCloser> topListing(::fdopendir(top));
  if (!topListing) {
    const int error = errno;
    ::close(top);
    fail("remove", item, error);
  }

  // Every item goes through the descriptor of the folder that holds it (unlinkat, openat with
  // O_NOFOLLOW), so no symbolic link is ever followed out of the tree, not even one put in the
  // place of a folder during the walk. An item that cannot be removed is passed over; the first
  // such failure is thrown at the end.
  struct OpenFolder {
    std::unique_ptr<DIR, DirectoryCloser> listing;
    Path path;
    std::string name;  // in its parent; empty for the item itself
  };
  std::vector<OpenFolder> folders;
  folders.push_back({std::move(topListing), item, {}});
  int firstError = 0;
  Path firstFailed;
  auto note = [&](const Path& path, int code) {
    if (firstError == 0) {
      firstError = code;
      firstFailed = path;
    }
  };
  while (!folders.empty()) {
    errno = 0;
    const dirent* entry = ::readdir(folders.back().listing.get());
    if (entry == nullptr) {
      if (errno != 0) note(folders.back().path, errno);
      OpenFolder done = std::move(folders.back());
      folders.pop_back();
      done.listing.reset();
      const int parent = folders.empty() ? AT_FDCWD : ::dirfd(folders.back().listing.get());
      const char* name = folders.empty() ? item.c_str() : done.name.c_str();
      if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) note(done.path, errno);
      continue;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const Path path = folders.back().path / name;
    const int folder = ::dirfd(folders.back().listing.get());
    if (const int code = injectedFault(FileOperation::removeContent, path)) {
      note(path, code);
      continue;
    }
    // Linux refuses to unlink a folder with EISDIR: only then is the item opened as one.
    if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR) {
      note(path, errno);
      continue;
    }
    const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(folder, name.c_str(), 0) == 0) continue;
      note(path, errno);
      continue;
    }
    std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(child));
    if (!listing) {
      note(path, errno);
      ::close(child);
      continue;
    }
    folders.push_back({std::move(listing), path, name});
  }
  if (firstError != 0) fail("remove", firstFailed, firstError);
}

void removeEmptyDirectory(const Path& folder) {
  failIfInjected("remove", FileOperation::remove, folder);
  if (::rmdir(folder.c_str()) != 0) fail("remove", folder, errno);
}

void copyItem(const Path& source, const Path& destination) {
  throwIfExists(destination);
  failIfInjected("copy", FileOperation::copy, source);
  // A folder copied into itself would meet its own copy while listing, again and again.
  std::error_code ignored;
  const Path from = std::filesystem::weakly_canonical(source, ignored);
  const Path to = std::filesystem::weakly_canonical(destination, ignored);
  auto [end, unused] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
  if (!from.empty() && end == from.end()) fail("copy", source, EINVAL);
  try {
    copyTree(source, destination);
  } catch (const FileError& error) {
    // Only what this copy made is removed: an item that was there first failed with EEXIST.
    if (!(error.code() == EEXIST && error.path() == destination)) discardPartialCopy(destination);
    throw;
  }
}

void moveItem(const Path& source, const Path& destination) {
  try {
    renameItem(source, destination);
    return;
  } catch (const FileError& error) {
    if (error.code() != EXDEV) throw;
  }
  // Another volume: copy (which never replaces), then remove the source.
  copyItem(source, destination);
  removeItem(source);
}

void renameItem(const Path& source, const Path& destination) {
  int error = injectedFault(FileOperation::rename, source);
  if (error == 0) error = renameWithoutReplacing(source, destination);
  if (error == 0) return;
  std::string message =
      "Couldn't move “" + source.string() + "” to “" + destination.string() + "”: " + std::strerror(error);
  throw FileError(std::move(message), error, source);
}

mode_t posixPermissions(const Path& item) {
  struct stat info {};
  if (::stat(item.c_str(), &info) != 0) fail("read the attributes of", item, errno);
  return info.st_mode & 07777;
}

void setPosixPermissions(const Path& item, mode_t permissions) {
  failIfInjected("set the permissions of", FileOperation::setPermissions, item);
  if (::chmod(item.c_str(), permissions & 07777) != 0) fail("set the permissions of", item, errno);
}

std::uint64_t fileSize(const Path& item) {
  struct stat info {};
  if (::stat(item.c_str(), &info) != 0) fail("read the attributes of", item, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<Path> urlForUbiquityContainerIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string folderName(identifier);
  std::replace(folderName.begin(), folderName.end(), '.', '~');
  std::optional<Path> container = belowHome(Path("Library/Mobile Documents") / folderName);
  bool isDirectory = false;
  if (!container || !fileExists(*container, isDirectory) || !isDirectory) return std::nullopt;
  return container;
}

void coordinateReadingItem(const Path& item, const Accessor& accessor) { coordinate(item, accessor); }

void coordinateWritingItemForDeleting(const Path& item, const Accessor& accessor) { coordinate(item, accessor); }


}  // namespace FileManager
}  // namespace platform
