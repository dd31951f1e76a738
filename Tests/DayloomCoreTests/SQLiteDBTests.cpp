/*
 * Runs SQLiteDB against real files in a temporary folder and checks how it opens a path, what its
 * row accessors return and which errors it raises. A test that needs data calls makeDatabase,
 * which fills table t through executeSQL and returns the path; the test then opens its own
 * SQLiteDB there and reads through the callback of query. Most error texts are compared whole, so
 * SQLite's wording and the prefix that SQLiteDB adds both count.
 */
#include "DayloomCore/SQLiteDB.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Caught.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

using testsupport::executeSQL;
using testsupport::caughtText;

// GoogleTest builds a new fixture for each test, so env and the database in it are never shared
// between tests.
class SQLiteDBTest : public ::testing::Test {
 protected:
  // A small database of our own with the value kinds the accessors meet.
  std::filesystem::path makeDatabase() {
    const auto path = env.root() / "values.sqlite";
    // SQLite takes a file of zero bytes as an empty database, so executeSQL can build the table in
    // it.
    std::ofstream(path).close();
    // Row 1 holds plain values with a non-ASCII letter, row 2 only NULLs. Row 3 has the smallest
    // 64-bit integer, a text that starts like a number and a blob with a zero as its third byte.
    // Row 4 has bytes that are not UTF-8: ff can occur nowhere in it, and c3 needs a following
    // byte.
    executeSQL(path,
               "CREATE TABLE t (id INTEGER, i INTEGER, r REAL, s TEXT, b BLOB);"
               "INSERT INTO t VALUES (1, 42, 2.5, 'caf' || char(233), NULL);"
               "INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL);"
               "INSERT INTO t VALUES (3, -9223372036854775808, -0.25, '17.9', x'616200626364');"
               "INSERT INTO t VALUES (4, 7, 1e300, x'61ff62', x'c3');");
    return path;
  }

  testsupport::TestEnvironment env;
};

TEST_F(SQLiteDBTest, OpeningFailsWithThePathAndSQLiteMessage) {
  const auto missing = env.root() / "missing.sqlitedb";
  const auto folder = env.root() / "folder.sqlitedb";
  std::filesystem::create_directory(folder);
  const auto text = env.root() / "notes.sqlitedb";
  std::ofstream(text) << "These are not the pages of a database, only some plain text that is "
                         "long enough to fill a header of one hundred bytes or a little more.";

  EXPECT_EQ(caughtText<SQLiteError>([&] { SQLiteDB db(missing.string()); }),
            "Cannot open " + missing.string() + ": unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing)) << "the open must never create the file";
  EXPECT_EQ(caughtText<SQLiteError>([&] { SQLiteDB db(folder.string()); }),
            "Cannot open " + folder.string() + ": unable to open database file");

  // SQLite finds out that a file is no database when it first reads it.
  SQLiteDB notADatabase(text.string());
  EXPECT_EQ(caughtText<SQLiteError>([&] { notADatabase.query("SELECT name FROM sqlite_master", [](const auto&) {}); }),
            "Prepare failed: file is not a database\nSELECT name FROM sqlite_master");
}

TEST_F(SQLiteDBTest, NamesAreOpenedAsPathsNeverAsURIs) {
  // Read as a URI this would open an in-memory database and succeed. Read as a path it starts with
  // a folder called "file:", which does not exist, so the open has to fail.
  const auto uri = "file:" + (env.root() / "values.sqlite").string() + "?mode=memory";
  // The file must exist, so that the failures below come from the odd names and not from a missing
  // database.
  makeDatabase();
  EXPECT_EQ(caughtText<SQLiteError>([&] { SQLiteDB db(uri); }),
            "Cannot open " + uri + ": unable to open database file");
  // Cut at the zero byte, this name would be that of the existing database and would open. The
  // error shows that the whole string is looked at.
  const std::string withZero = (env.root() / "values.sqlite").string() + std::string(1, '\0') + "x";
  EXPECT_NE(caughtText<SQLiteError>([&] { SQLiteDB db(withZero); }).find("Cannot open "), std::string::npos);
}

TEST_F(SQLiteDBTest, AccessorsReadNullAsAbsentAndUseSQLiteConversions) {
  SQLiteDB db(makeDatabase().string());
  // Holds copies of one row's values, so that they can be checked after query has finished. Both s
  // and sAsInteger come from column 2, read once as text and once as an integer.
  struct Read {
    int columns;
    bool nullI;
    std::optional<std::int64_t> i;
    std::optional<double> r;
    std::optional<std::string> s, b;
    std::optional<std::int64_t> sAsInteger;
  };
  std::vector<Read> rows;
  db.query("SELECT i, r, s, b FROM t ORDER BY id", [&](const SQLiteDB::Row& row) {
    auto text = [&](int i) -> std::optional<std::string> {
      if (auto t = row.text(i)) return t->str();
      return std::nullopt;
    };
    rows.push_back({row.columnCount(), row.isNull(0), row.integer(0), row.real(1), text(2),
                    text(3), row.integer(2)});
  });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].columns, 4);
  EXPECT_FALSE(rows[0].nullI);
  EXPECT_EQ(rows[0].i, 42);
  EXPECT_EQ(rows[0].r, 2.5);
  EXPECT_EQ(rows[0].s, "caf\xC3\xA9");
  EXPECT_EQ(rows[0].b, std::nullopt);

  EXPECT_TRUE(rows[1].nullI);
  EXPECT_EQ(rows[1].i, std::nullopt);
  EXPECT_EQ(rows[1].r, std::nullopt);
  EXPECT_EQ(rows[1].s, std::nullopt);

  EXPECT_EQ(rows[2].i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(rows[2].r, -0.25);
  EXPECT_EQ(rows[2].sAsInteger, 17) << "SQLite's own text-to-integer conversion";
  EXPECT_EQ(rows[2].b, "ab") << "text ends at the first zero byte";

  EXPECT_EQ(rows[3].r, 1e300);
  // The byte ff becomes U+FFFD, written EF BF BD, and its neighbours stay. The literal is split
  // because a "b" right after \xBD would be read as another hex digit.
  EXPECT_EQ(rows[3].s, "a\xEF\xBF\xBD" "b") << "ill-formed UTF-8 is repaired";
  EXPECT_EQ(rows[3].b, "\xEF\xBF\xBD");
}

// The run-time case relies on row 3: the absolute value of -9223372036854775808 does not fit in 64
// bits. Preparing the statement succeeds, since the values are only met when it is stepped.
TEST_F(SQLiteDBTest, FailingStatementsCarryTheMessageAndOnlyPrepareCarriesTheSQL) {
  SQLiteDB db(makeDatabase().string());
  EXPECT_EQ(caughtText<SQLiteError>([&] { db.query("SELECT missing FROM t", [](const auto&) {}); }),
            "Prepare failed: no such column: missing\nSELECT missing FROM t");
  EXPECT_EQ(caughtText<SQLiteError>([&] { db.query("SELEC 1", [](const auto&) {}); }),
            "Prepare failed: near \"SELEC\": syntax error\nSELEC 1");
  // A run-time failure of a prepared statement.
  EXPECT_EQ(caughtText<SQLiteError>([&] { db.query("SELECT abs(i) FROM t ORDER BY id", [](const auto&) {}); }),
            "Step failed: integer overflow");
  // The connection stays usable after a failure.
  int count = 0;
  db.query("SELECT id FROM t", [&](const auto&) { ++count; });
  EXPECT_EQ(count, 4);
}

TEST_F(SQLiteDBTest, AnErrorOfTheCallbackEndsTheStatementAndPassesUnchanged) {
  SQLiteDB db(makeDatabase().string());
  int seen = 0;
  EXPECT_THROW(db.query("SELECT id FROM t ORDER BY id",
                        [&](const auto&) {
                          ++seen;
                          throw std::out_of_range("stop here");
                        }),
               std::out_of_range);
  EXPECT_EQ(seen, 1);
  // A statement left open would keep this write from committing.
  executeSQL(env.root() / "values.sqlite", "INSERT INTO t (id) VALUES (5)");
  // SQLite refuses to drop a table while the same connection still has a statement reading it, so
  // this too needs the failed query to be finished. It also shows that query accepts SQL that
  // returns no rows.
  db.query("DROP TABLE t", [](const auto&) {});
}

// The last name would close the literal if it were pasted in as it is, and the UNION would then
// add the names in sqlite_master, among them t. An empty set shows that the whole string was taken
// as one table name.
TEST_F(SQLiteDBTest, ColumnsOfATableAreItsNamesAndNoneForAMissingTable) {
  SQLiteDB db(makeDatabase().string());
  EXPECT_EQ(db.columns("t"), (std::set<std::string>{"id", "i", "r", "s", "b"}));
  EXPECT_TRUE(db.columns("Nowhere").empty());
  // A quote in the name stays inside the literal.
  EXPECT_TRUE(db.columns("t') UNION SELECT name FROM sqlite_master --").empty());
}

}  // namespace
}  // namespace dayloom
