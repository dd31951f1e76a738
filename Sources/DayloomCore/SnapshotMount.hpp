// A read-only mount of an APFS snapshot (a local Time Machine snapshot, or the snapshot behind a
// Time Machine backup) in a private folder of the temporary folder, and the process-wide registry
// of the mounts this process made, so that all of them can be undone at quit.
//
// A mount made here stays registered, and so alive and mounted, until unmount() or unmountAll()
// ends it, whoever else lets go of the object. A snapshot that is already mounted is reused: such
// a mount is never registered and never unmounted by this process.
//
// Thread-safe. The registry's lock is held only around the registry, never while a tool runs.
// Nothing serialises two mounts of one snapshot: each that finds no existing mount makes its own.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Foundation/Environment.hpp"

namespace dayloom {

class SnapshotMount final {
 public:
  using Path = std::filesystem::path;

  // Reuses a mount of the snapshot `snapshot` from the device of the volume mounted at `volume`
  // when the mount table lists one; else mounts the snapshot read-only ("/sbin/mount_apfs") in a
  // new folder "dayloom-snap-" + UUID (0700) of the temporary folder and registers it. Throws the
  // platform's error when the folder cannot be made, and RestoreError "Couldn't mount snapshot
  // <name>: <the tool's output, trimmed>" when the tool fails; the folder is then gone again.
  static std::shared_ptr<SnapshotMount> make(std::string_view snapshot, const Path& volume);

  // Ends a mount this object made: runs "/sbin/umount" once, removes the then empty folder and
  // drops the registry entry, whatever the tool answered (a mount that could not be ended is no
  // longer tracked). Does nothing for a reused mount or a second time. Never throws.
  ~SnapshotMount();
  SnapshotMount(const SnapshotMount&) = delete;
  SnapshotMount& operator=(const SnapshotMount&) = delete;

  // The folder in which the snapshot's contents appear.
  const Path& mountPoint() const { return mountPoint_; }

  void unmount() noexcept;

  // Unmounts every registered mount. Never throws.
  static void unmountAll() noexcept;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  // Built by make() alone (only it can name the key).
  SnapshotMount(Key, Path mountPoint, bool mounted);

 private:
  // The mount point of an existing mount of the snapshot from the volume's device, as the mount
  // table ("/sbin/mount") lists it; absent when there is none or it cannot be told.
  static std::optional<Path> existingMount(std::string_view snapshot, const Path& volume);

  const Path mountPoint_;
  // True only while this object's own mount has not been undone. Changed by one exchange, so
  // that an owner's unmount() racing unmountAll() ends the mount once.
  std::atomic<bool> mounted_;
  // The environment the mount was made in: its tools and folders undo it, whichever thread or
  // later environment asks.
  const std::shared_ptr<const platform::Environment> environment_;
};

}  // namespace dayloom
