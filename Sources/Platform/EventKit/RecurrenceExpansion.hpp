// Turns a recurrence rule into the wall-clock starts of its occurrences, with libical's
// iterator. Wall-clock times are "local seconds": the wall clock written as if it were UTC, in
// seconds since 2001-01-01 00:00, so that the store can keep floating times and compare keys.
//
// Starts follow RFC 5545 where libical departs from it: month days of a daily rule (negative
// ones too) limit its days, set positions of a weekly rule choose within each week, and month
// days of a yearly rule without months apply to every month.
//
// The expansion is bounded: it stops at a given wall-clock time, after the rule's count, and
// after a fixed number of iterations, so no rule can run away.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/EKRecurrenceRule.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform::eventkit {

// Throws EKError when the rule cannot be expanded: an interval below 1 (or absurdly large), a
// number outside its range, a list longer than the iterator can hold, a list that the rule's
// frequency does not allow, or an end count below 1.
void validateRecurrenceRule(const EKRecurrenceRule& rule);

// The RRULE text given to the iterator, without COUNT and UNTIL (which the expansion applies
// itself). REQUIRES: the rule passed validateRecurrenceRule.
std::string rruleText(const EKRecurrenceRule& rule);

// Calls visit with each occurrence start in ascending order, beginning with firstLocal itself
// (the series' own start counts as its first occurrence, and towards the count, whether or not
// the rule generates it). Stops before the first start at or after stopLocal, after the rule's
// end (an end date is inclusive and is read in wallZone), when visit returns false, or after
// kMaxExpansionSteps iterations. A rule that fails validation yields only firstLocal.
// Returns true iff more starts may follow (it stopped at stopLocal or because visit said so).
//
// With fromLocal, starts before it may be left out: a rule without a count then begins
// iterating there instead of at the series' start, which keeps late windows of old series cheap.
bool forEachOccurrenceStart(const EKRecurrenceRule& rule, double firstLocal, const TimeZone& wallZone,
                            double stopLocal, const std::function<bool(double local)>& visit,
                            std::optional<double> fromLocal = std::nullopt);

inline constexpr std::int64_t kMaxExpansionSteps = 200000;

// The starts of the series seen so far, kept so that a run of window queries (a year at a time
// over decades, say) expands each series a few times rather than once per query.
// REQUIRES: external synchronization.
class ExpansionCache {
 public:
  // The ascending starts of the series, complete at least from fromLocal up to stopLocal (it may
  // hold more on either side).
  const std::vector<double>& starts(const EKRecurrenceRule& rule, double firstLocal, const TimeZone& wallZone,
                                    double fromLocal, double stopLocal);

 private:
  struct Entry {
    std::vector<double> starts;
    double coveredFrom = 0;   // every start from here ...
    double coveredUntil = 0;  // ... up to here is listed
    bool complete = false;    // the series ends before coveredUntil
  };
  std::map<std::string, Entry> entries_;
  std::vector<double> unexpandable_;
};

// Wall-clock helpers shared by the store.
double localSeconds(const DateComponents& wallClock);
DateComponents wallClockOfLocal(double local);

}  // namespace platform::eventkit
