// The location query on QXSYSTEM.QXS113STO. These tests replace the table's
// content, so they hold the CTest lock sto_table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/location_query.h"
#include "db/terminal_status.h"
#include "tests/kit/run_db.h"
#include "tests/kit/test_db.h"

namespace {

class LocationQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ConnectTestProcess(), 0);
    DbCommit();
  }
  // Closes a result that a failed test left open and ends the transaction before the next test.
  void TearDown() override {
    if (StoQuery.result != nullptr) StoClose();
    DbCommit();
  }
};

// Fetches until a non-zero status; a NULL number shows as "<untouched>".
std::vector<std::string> FetchAll(int& endStatus) {
  std::vector<std::string> numbers;
  // At most 100 fetches are made, so a query that never ends cannot hang the test. dest is reset
  // on each pass, so a NULL number keeps the marker.
  for (int i = 0; i < 100; ++i) {
    std::string dest = "<untouched>";
    endStatus = StoFetch(dest);
    if (endStatus != 0) break;
    numbers.push_back(dest);
  }
  return numbers;
}

// A number is its text up to a zero byte it may hold, so that its last five
// characters are those of the text the run logs and sends.
TEST_F(LocationQueryTest, NumberEndsAtAZeroByte) {
  // CHAR(0) puts a zero byte after the seventh character; StoFetch copies the text up to it,
  // giving 1234567.
  TestDbExec(
      "DELETE FROM QXSYSTEM.QXS113STO; INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES "
      "(CONCAT('1234567', CHAR(0), '89'), 1)");
  ASSERT_EQ(StoOpen(), 0);
  int end = 0;
  EXPECT_EQ(FetchAll(end), std::vector<std::string>{"1234567"});
  EXPECT_EQ(end, kDbEndOfRows);
}

TEST_F(LocationQueryTest, ActiveNumbersOnceInOrder) {
  const std::string longNumber = "12345678901234567890123456789";
  TestDbExec(
      "DELETE FROM QXSYSTEM.QXS113STO; INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES "
      "('17', 1), ('000000', NULL), ('123456', 0), ('17', 2), ('4444', 4), ('8888', 8), "
      "('17', 4), (NULL, 1), ('99', NULL), ('0', 3), ('" + longNumber + "', 1), ('4444', 8)");
  ASSERT_EQ(StoOpen(), 0);
  EXPECT_EQ(StatementBuffer,
            "SELECT DISTINCT StoNum   FROM QXSYSTEM.QXS113STO  WHERE ((StoSta <> 4 AND StoSta <> "
            "8) OR StoSta IS NULL)  ORDER BY StoNum");
  int end = 0;
  std::vector<std::string> numbers = FetchAll(end);
  // Statuses 4 and 8 drop 4444 and 8888, a NULL status keeps 000000 and 99, and 17 appears once.
  // The NULL number sorts first, and text order puts 0 before 000000 and the long number before
  // 17.
  EXPECT_EQ(numbers, (std::vector<std::string>{"<untouched>", "0", "000000", "123456", longNumber,
                                               "17", "99"}));
  EXPECT_EQ(end, kDbEndOfRows);
  std::string dest = "kept";
  EXPECT_EQ(StoFetch(dest), kDbEndOfRows);
  EXPECT_EQ(StoFetch(dest), kDbEndOfRows);
  EXPECT_EQ(dest, "kept");
  EXPECT_EQ(StoClose(), 0);
  // After the close the handle holds no result, so closing again and fetching both give -1.
  EXPECT_EQ(StoClose(), -1);
  EXPECT_EQ(StoFetch(dest), -1);
}

TEST_F(LocationQueryTest, OnlyLeftOutStatusesGiveNoRow) {
  TestDbExec(
      "DELETE FROM QXSYSTEM.QXS113STO; INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES "
      "('1', 4), ('2', 8), ('3', 4)");
  ASSERT_EQ(StoOpen(), 0);
  std::string dest;
  EXPECT_EQ(StoFetch(dest), kDbEndOfRows);
  EXPECT_EQ(StoClose(), 0);
}

TEST_F(LocationQueryTest, MissingTableReportsTheServerError) {
  // The table is renamed away so that StoOpen fails with 1146, leaving no result to fetch.
  TestDbExec(
      "SET SESSION lock_wait_timeout = 20; DROP TABLE IF EXISTS QXSYSTEM.QXS113STO_AWAY; "
      "RENAME TABLE QXSYSTEM.QXS113STO TO QXSYSTEM.QXS113STO_AWAY");
  int status = StoOpen();
  std::string dest = "kept";
  int fetch = StoFetch(dest);
  // The outcomes are only collected here and are checked after the rename back, so the table is
  // restored whatever they hold.
  DbCommit();
  TestDbExec(
      "SET SESSION lock_wait_timeout = 20; RENAME TABLE QXSYSTEM.QXS113STO_AWAY TO "
      "QXSYSTEM.QXS113STO");
  EXPECT_EQ(status, 1146);
  EXPECT_EQ(fetch, -1);
  EXPECT_EQ(dest, "kept");
}

}  // namespace
