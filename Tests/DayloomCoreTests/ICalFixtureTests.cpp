// The reader over small files in the shapes that real producers write, checked against
// libical's reading of the same files: nesting, names, parameters, unescaped TEXT and the fields
// of every RRULE agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <libical/ical.h>

#include "DayloomCore/ICalendar.hpp"
#include "DayloomCoreTests/GeneratedCalendar.hpp"
#include "DayloomCoreTests/ICalTreeText.hpp"

namespace dayloom {
namespace {

using testsupport::treeText;
using testsupport::withLineEnds;

// A file added here is run through both the line-end test and the libical comparison. The names
// are relative to the ics folder of the fixtures directory.
constexpr const char* kFixtures[] = {"exchange-windows-zones.ics", "google-export.ics", "apple-calendar.ics"};

// Binary mode keeps the CR LF pairs as they are on disk, which the line-end test depends on. A
// file that cannot be opened gives an empty string and a recorded failure, but the caller carries
// on, since a fatal assertion cannot be used in a function that returns a value.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(DAYLOOM_FIXTURES_DIR) + "/ics/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

// One component or property of a tree in document order, as both readers can state it.
struct Node {
  // A root component has depth 0. The properties and the child components of a component at depth
  // d both get d + 1.
  std::size_t depth = 0;
  std::string name;                           // "BEGIN X" for a component
  std::map<std::string, std::string> params;  // quotes removed
  std::optional<std::string> text;            // unescaped, for TEXT properties

  // Compares all four members, so one ASSERT_EQ on two nodes covers nesting, name, parameters and
  // text.
  friend bool operator==(const Node&, const Node&) = default;
};

// GoogleTest prints nodes with this when a comparison fails; the indentation of two blanks per
// level shows where in the tree the readers part.
std::ostream& operator<<(std::ostream& out, const Node& node) {
  out << std::string(node.depth * 2, ' ') << node.name;
  for (const auto& [key, value] : node.params) out << ";" << key << "=" << value;
  if (node.text) out << " text=[" << *node.text << "]";
  return out;
}

// Only these three have their values compared node by node. Other properties are matched by
// position, name and parameters, and RRULE values are checked separately in expectRulesAgree.
bool isText(std::string_view name) { return name == "SUMMARY" || name == "DESCRIPTION" || name == "LOCATION"; }

// Walks the trees with an explicit stack and must produce the same order as libicalNodes: a
// component, its properties, then each child with its whole subtree. Roots and children are pushed
// in reverse because the stack hands back the last one first; for children A and B, B is pushed
// before A, so A and everything below it come out before B.
std::vector<Node> ourNodes(const std::vector<std::unique_ptr<ICalComponent>>& roots) {
  std::vector<Node> nodes;
  std::vector<std::pair<const ICalComponent*, std::size_t>> pending;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.emplace_back(it->get(), 0);
  while (!pending.empty()) {
    auto [component, depth] = pending.back();
    pending.pop_back();
    nodes.push_back(Node{depth, "BEGIN " + component->name, {}, std::nullopt});
    for (const ICalProperty& property : component->properties) {
      // Copying into a map drops the order of the parameters, so the two readers need to agree
      // only on names and values.
      Node node{depth + 1, property.name, {property.params.begin(), property.params.end()}, std::nullopt};
      if (isText(property.name)) node.text = ICalParser::text(property.value);
      // libical makes one property of each date in a list; this reader keeps the list whole.
      const std::size_t dates = property.name == "EXDATE" || property.name == "RDATE"
                                    ? 1 + std::count(property.value.begin(), property.value.end(), ',')
                                    : 1;
      // A list of three dates holds two commas and yields three equal nodes, each with the full
      // set of parameters. Without the repeats, every later node would be compared with the wrong
      // partner.
      for (std::size_t i = 0; i < dates; ++i) nodes.push_back(node);
    }
    for (auto it = component->children.rbegin(); it != component->children.rend(); ++it) {
      pending.emplace_back(it->get(), depth + 1);
    }
  }
  return nodes;
}

// Appends the subtree in document order. libical keeps the position of a first/next walk inside
// the component being walked, so the recursion, which walks only the child, does not disturb the
// loop over its siblings.
void libicalNodes(icalcomponent* component, std::size_t depth, std::vector<Node>& nodes) {
  nodes.push_back(Node{depth, std::string("BEGIN ") + icalcomponent_kind_to_string(icalcomponent_isa(component)), {},
                       std::nullopt});
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); property != nullptr;
       property = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
    Node node{depth + 1, icalproperty_get_property_name(property), {}, std::nullopt};
    // libical refuses a TEXT property with an empty value and leaves an error in its place.
    constexpr std::string_view kNoValue = "No value for ";
    if (const std::string_view error = icalproperty_get_value_as_string(property);
        node.name == "X-LIC-ERROR" && error.starts_with(kNoValue)) {
      // The name runs from the end of the 13-character prefix to the next blank. In an error that
      // starts "No value for LOCATION ", that blank is at 21, so 8 characters are taken. The node
      // gets an empty text to match what ourNodes builds for an empty TEXT value.
      node.name = std::string(error.substr(kNoValue.size(), error.find(' ', kNoValue.size()) - kNoValue.size()));
      node.text = "";
      nodes.push_back(std::move(node));
      continue;
    }
    for (icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_ANY_PARAMETER);
         parameter != nullptr; parameter = icalproperty_get_next_parameter(property, ICAL_ANY_PARAMETER)) {
      std::string written = icalparameter_as_ical_string(parameter);
      written.erase(std::remove(written.begin(), written.end(), '"'), written.end());
      // Splits at the first equals sign, so a value may contain others. CN="Person 7; Team" has
      // lost its quotes by now and gives the key CN and the value Person 7; Team.
      const std::size_t equals = written.find('=');
      node.params[written.substr(0, equals)] = written.substr(equals + 1);
    }
    if (isText(node.name)) node.text = icalvalue_get_text(icalproperty_get_value(property));
    nodes.push_back(std::move(node));
  }
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child != nullptr;
       child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    libicalNodes(child, depth + 1, nodes);
  }
}

// Freeing the root frees the components and properties below it, so no pointer taken from the tree
// may outlive the LibicalTree.
struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using LibicalTree = std::unique_ptr<icalcomponent, ComponentFree>;

// The check here does not stop the test, so the caller has to test the pointer again before using
// it.
LibicalTree libicalParse(const std::string& text) {
  LibicalTree tree(icalparser_parse_string(text.c_str()));
  EXPECT_TRUE(tree);
  return tree;
}

// Puts libical's days, which stand in the order written, into the sorted order that the rule is
// expected to hold them in.
std::vector<RecurrenceRule::Day> sortedDays(std::vector<RecurrenceRule::Day> days) {
  std::stable_sort(days.begin(), days.end());
  return days;
}

// libical stores each BY list in a fixed array that ends at a marker value, or at N when it is
// full. The result is sorted to match our rule: BYSETPOS=1,-1 becomes -1, 1.
template <std::size_t N>
std::vector<std::int64_t> libicalList(const short (&values)[N]) {
  std::vector<std::int64_t> list;
  for (std::size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) list.push_back(values[i]);
  std::sort(list.begin(), list.end());
  return list;
}

// Every RRULE of the tree, read by both, with the TZID of its component's DTSTART.
void expectRulesAgree(icalcomponent* component, const std::string& where) {
  // Must be looked up before the RRULE loop: both use the component's single property cursor, and
  // a lookup inside the loop would move it.
  icalproperty* start = icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY);
  icalparameter* tzidParameter = start ? icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER) : nullptr;
  const std::optional<std::string> tzid =
      tzidParameter ? std::optional<std::string>(icalparameter_get_tzid(tzidParameter)) : std::nullopt;
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY); property != nullptr;
       property = icalcomponent_get_next_property(component, ICAL_RRULE_PROPERTY)) {
    const std::string text = icalproperty_get_value_as_string(property);
    const icalrecurrencetype theirs = icalproperty_get_rrule(property);
    // Our reader is given the rule as libical writes it back, not the bytes of the file, so both
    // sides describe the same string.
    const auto ours = recurrenceRuleFromRRULE(text, tzid);
    ASSERT_TRUE(ours) << where << " " << text;
    // libical numbers its frequencies upwards from secondly, with daily, weekly, monthly and
    // yearly in a row. Subtracting daily and adding 1 maps them to 1 to 4, the raw values of our
    // enum.
    EXPECT_EQ(RecurrenceRule::rawValue(ours->frequency), theirs.freq - ICAL_DAILY_RECURRENCE + 1) << text;
    EXPECT_EQ(ours->interval, theirs.interval) << text;
    std::vector<RecurrenceRule::Day> days;
    for (short day : theirs.by_day) {
      if (day == ICAL_RECURRENCE_ARRAY_MAX) break;
      // One short packs weekday and position together. -1FR unpacks to weekday 6, counting Sunday
      // as 1, and position -1; a plain MO has position 0.
      days.push_back({icalrecurrencetype_day_day_of_week(day), icalrecurrencetype_day_position(day)});
    }
    EXPECT_EQ(ours->daysOfWeek, sortedDays(days)) << text;
    EXPECT_EQ(ours->daysOfMonth, libicalList(theirs.by_month_day)) << text;
    EXPECT_EQ(ours->monthsOfYear, libicalList(theirs.by_month)) << text;
    EXPECT_EQ(ours->weeksOfYear, libicalList(theirs.by_week_no)) << text;
    EXPECT_EQ(ours->daysOfYear, libicalList(theirs.by_year_day)) << text;
    EXPECT_EQ(ours->setPositions, libicalList(theirs.by_set_pos)) << text;
    // A count of 0 means that the rule has none. A rule ends by count, by date or not at all, and
    // in the last case our end must be unset.
    if (theirs.count > 0) {
      ASSERT_TRUE(ours->end && ours->end->isCount()) << text;
      EXPECT_EQ(ours->end->countValue(), theirs.count) << text;
    } else if (!icaltime_is_null_time(theirs.until)) {
      ASSERT_TRUE(ours->end && ours->end->isUntil()) << text;
      icaltimetype until = theirs.until;
      // A DATE ends with its day's last second, in floating time.
      const double extra = until.is_date ? 86399 : 0;
      // Changes only the local copy. For a date-only UNTIL of 20240628, midnight UTC is
      // 1719532800, and the extra 86399 seconds lead to 23:59:59 of that day.
      until.zone = icaltimezone_get_utc_timezone();
      EXPECT_EQ(ours->end->untilDate(),
                platform::Date::fromTimeIntervalSince1970(static_cast<double>(icaltime_as_timet(until)) + extra))
          << text;
    } else {
      EXPECT_FALSE(ours->end) << text;
    }
  }
  // Rules usually sit below the root, in events for example. Each level looks up its own DTSTART,
  // so a TZID never carries over from parent to child.
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child != nullptr;
       child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    expectRulesAgree(child, where);
  }
}

void expectAgreesWithLibical(const std::string& text, const std::string& where) {
  LibicalTree tree = libicalParse(text);
  ASSERT_TRUE(tree) << where;
  std::vector<Node> theirs;
  libicalNodes(tree.get(), 0, theirs);
  const std::vector<Node> ours = ourNodes(ICalParser::parse(text));
  // Stops at the first difference, because a missing or extra node shifts all that follow. The
  // size check after the loop catches the case where one list is merely the beginning of the
  // other.
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
    ASSERT_EQ(ours[i], theirs[i]) << where << " at node " << i;
    EXPECT_NE(theirs[i].name, "X-LIC-ERROR") << where << " is not a conforming file";
  }
  EXPECT_EQ(ours.size(), theirs.size()) << where;
  expectRulesAgree(tree.get(), where);
}

TEST(ICalFixtures, ReadTheSameWithEveryLineEnd) {
  for (const char* name : kFixtures) {
    const std::string text = readFixture(name);
    const std::string tree = treeText(text);
    // Without this, a reader that returned nothing for every variant would pass the comparisons
    // below.
    EXPECT_NE(tree, "") << name;
    EXPECT_EQ(treeText(withLineEnds(text, "\n")), tree) << name << " with LF";
    EXPECT_EQ(treeText(withLineEnds(text, "\r")), tree) << name << " with CR";
    EXPECT_EQ(treeText("\xEF\xBB\xBF" + text), tree) << name << " after a byte-order mark";
  }
}

TEST(ICalFixtures, AgreeWithLibical) {
  for (const char* name : kFixtures) expectAgreesWithLibical(readFixture(name), name);
  // The generator starts from a fixed state, so the 300 events are the same on each run and a
  // failing node index can be reproduced.
  expectAgreesWithLibical(testsupport::generatedCalendar(300), "the generated calendar");
}

TEST(ICalFixtures, ReadWhatTheEventMappingNeeds) {
  const auto roots = ICalParser::parse(readFixture("exchange-windows-zones.ics"));
  ASSERT_EQ(roots.size(), 1u);
  const auto events = roots[0]->components("VEVENT");
  ASSERT_EQ(events.size(), 2u);
  // The components belong to roots, so this reference and the property pointers below are valid
  // only while roots lives.
  const ICalComponent& sync = *events[0];

  EXPECT_EQ(sync.first("UID")->value,
            "040000008200E00074C5B7101A82E00800000000A0E3A1B2C3D4DA01000000000000000010000000F1E2D3C4B5A69788");
  const ICalProperty* attendee = sync.first("ATTENDEE");
  ASSERT_NE(attendee, nullptr);
  // The semicolon is part of the quoted parameter value and does not start a new parameter; the
  // quotes themselves are not kept.
  EXPECT_EQ(attendee->param("cn"), "Rivera; Sam (Sales)");
  EXPECT_EQ(attendee->value, "mailto:sam.rivera@example.com");
  EXPECT_EQ(ICalParser::text(sync.first("DESCRIPTION")->value),
            "Agenda:\n1. Budget, Q3\n2. Hiring; interns\n\nDial-in: +1 555 0100\\ext 22");

  const ICalProperty* start = sync.first("DTSTART");
  const auto startDate = ICalDate::parse(start->value, start->param("TZID"));
  ASSERT_TRUE(startDate);
  // The zone is kept beside the instant: 13:30 UTC is 09:30 in New York, which is four hours
  // behind in April.
  EXPECT_EQ(startDate->timeZone, platform::Text("America/New_York"));
  EXPECT_EQ(startDate->date, platform::Date::fromTimeIntervalSince1970(1711978200));  // 13:30 UTC

  const auto rule = recurrenceRuleFromRRULE(sync.first("RRULE")->value, start->param("TZID"));
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->description(), "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=2024-06-28T13:30:00Z");
  // The result is in seconds, negative for before the start: -900 is fifteen minutes ahead.
  EXPECT_EQ(iCalDuration(sync.components("VALARM")[0]->first("TRIGGER")->value), -900);

  // Outside the six Windows names, a quoted zone name reads as floating time.
  const ICalProperty* moved = events[1]->first("DTSTART");
  // The property still reports the zone name as given; it is only the parsed date that ends up
  // without a zone.
  EXPECT_EQ(moved->param("TZID"), "W. Europe Standard Time");
  const auto movedDate = ICalDate::parse(moved->value, moved->param("TZID"));
  ASSERT_TRUE(movedDate);
  EXPECT_EQ(movedDate->timeZone, std::nullopt);
  EXPECT_EQ(movedDate->date, platform::Date::fromTimeIntervalSince1970(1712595600));  // 17:00 as UTC
}

}  // namespace
}  // namespace dayloom
