// One backup the user can pick: what kind of backup it is (with its path or snapshot name), when
// it was taken when that is known, and whether the user picked it by hand.
//
// Sources are identified by their id text: two sources with the same id are equal (and hash
// alike) even when their dates or picked flags differ.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

class BackupSource {
 public:
  class Kind {
   public:
    // The cases in their fixed order; the order gives each its number for hashing and caching.
    enum class Case { localSnapshot, timeMachine, file, icsArchive, appSnapshot, iCloudSnapshot, timeMachineImport };

    static Kind localSnapshot(platform::Text name) { return Kind(Case::localSnapshot, std::move(name)); }
    static Kind timeMachine(platform::Text path) { return Kind(Case::timeMachine, std::move(path)); }
    static Kind file(platform::Text path) { return Kind(Case::file, std::move(path)); }
    static Kind icsArchive(platform::Text path) { return Kind(Case::icsArchive, std::move(path)); }
    static Kind appSnapshot(platform::Text path) { return Kind(Case::appSnapshot, std::move(path)); }
    static Kind iCloudSnapshot(platform::Text path, platform::Text mac) {
      return Kind(Case::iCloudSnapshot, std::move(path), std::move(mac));
    }
    static Kind timeMachineImport(platform::Text path) { return Kind(Case::timeMachineImport, std::move(path)); }

    Case kind() const { return case_; }
    // The snapshot name of a local snapshot, else the path.
    const platform::Text& payload() const { return payload_; }
    // The Mac's display name of an iCloud copy; empty for every other case.
    const platform::Text& mac() const { return mac_; }
    // Local snapshots and Time Machine backups: the kinds whose opened copies are worth caching.
    bool isCacheable() const { return static_cast<int>(case_) < 2; }

    friend bool operator==(const Kind&, const Kind&) = default;
    // The case number, then the payload texts.
    std::size_t hash() const;

   private:
    Kind(Case kind, platform::Text payload, platform::Text mac = {})
        : case_(kind), payload_(std::move(payload)), mac_(std::move(mac)) {}

    Case case_;
    platform::Text payload_;
    platform::Text mac_;
  };

  BackupSource(Kind kind, std::optional<platform::Date> date, bool picked)
      : kind_(std::move(kind)), date_(date), isPicked_(picked) {}

  const Kind& kind() const { return kind_; }
  const std::optional<platform::Date>& date() const { return date_; }
  void setDate(std::optional<platform::Date> date) { date_ = date; }
  bool isPicked() const { return isPicked_; }

  // A prefix naming the kind ("local:", "tm:", "file:", "ics:", "app:", "icloud:", "tmi:") and the
  // payload; an iCloud copy's Mac name is not part of it.
  platform::Text id() const;
  // The date in the user's abbreviated-date, short-time style when it is known; else the last path
  // component of a picked file or .ics archive; else the id.
  std::string title() const;
  std::string subtitle() const;

  friend bool operator==(const BackupSource& a, const BackupSource& b) { return a.id() == b.id(); }

 private:
  Kind kind_;
  std::optional<platform::Date> date_;
  bool isPicked_;
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::BackupSource::Kind> {
  std::size_t operator()(const dayloom::BackupSource::Kind& kind) const noexcept { return kind.hash(); }
};

template <>
struct std::hash<dayloom::BackupSource> {
  std::size_t operator()(const dayloom::BackupSource& source) const noexcept { return source.id().hash(); }
};
