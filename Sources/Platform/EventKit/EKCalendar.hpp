// Calendars and the accounts (sources) they belong to. The store hands out shared handles; a
// calendar's handle stays valid for the life of its database, across resets of any store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/EventKit/EKTypes.hpp"

namespace platform {

class EKSource {
 public:
  explicit EKSource(std::string title) : title_(std::move(title)) {}
  const std::string& title() const { return title_; }

 private:
  std::string title_;
};

class EKCalendar {
 public:
  struct Fields {
    std::string calendarIdentifier;
    std::string title;
    EKCalendarType type = EKCalendarType::local;
    std::optional<std::string> sourceTitle;  // absent = no source
    // The colour's components: none (absent), two for a grey, four for RGBA.
    std::optional<std::vector<double>> colorComponents;
    bool allowsContentModifications = true;
  };

  explicit EKCalendar(Fields fields)
      : fields_(std::move(fields)),
        source_(fields_.sourceTitle ? std::make_shared<EKSource>(*fields_.sourceTitle) : nullptr) {}

  const std::string& calendarIdentifier() const { return fields_.calendarIdentifier; }
  const std::string& title() const { return fields_.title; }
  EKCalendarType type() const { return fields_.type; }
  std::shared_ptr<const EKSource> source() const { return source_; }
  const std::optional<std::vector<double>>& colorComponents() const { return fields_.colorComponents; }
  bool allowsContentModifications() const { return fields_.allowsContentModifications; }

 private:
  Fields fields_;
  std::shared_ptr<const EKSource> source_;
};

}  // namespace platform
