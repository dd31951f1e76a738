// An immutable value held once and shared by every copy of its holder: copying costs a reference
// count, not the value. Equality and hashing go by the value, so a record holding one keeps plain
// value semantics; changing the value means assigning a new one. Made for a record that many
// others carry unchanged, such as the calendar of each event read from one backup.
//
// Safe to copy and read from any thread; the value itself is never changed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "Platform/Foundation/NoDestructor.hpp"

namespace dayloom {

template <typename T>
class SharedValue {
 public:
  // A default-made T, shared by every default-made holder.
  SharedValue() : value_(defaultValue()) {}
  // NOLINTNEXTLINE(google-explicit-constructor): a T stands wherever its shared form is asked for
  SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}

  const T& get() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  // NOLINTNEXTLINE(google-explicit-constructor): reads as the value it holds
  operator const T&() const { return *value_; }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }
  friend bool operator==(const SharedValue& a, const T& b) { return *a.value_ == b; }

 private:
  static const std::shared_ptr<const T>& defaultValue() {
    // Never destroyed: holders in other static objects may outlive it otherwise.
    static platform::NoDestructor<std::shared_ptr<const T>> value(std::make_shared<const T>());
    return *value;
  }

  std::shared_ptr<const T> value_;  // never null
};

}  // namespace dayloom

template <typename T>
struct std::hash<dayloom::SharedValue<T>> {
  std::size_t operator()(const dayloom::SharedValue<T>& value) const noexcept {
    return std::hash<T>{}(*value);
  }
};
