/*
 * Checks BatchSummaryLine, which turns a tally into one CRLF-ended line, and BatchLedger.
 * BatchLedger groups each client address's uploads into a batch and closes it either on End or
 * once the client has been idle for a minute. Times are passed in explicitly, so the idle deadline
 * is exact and needs no real waiting.
 */
#include "transfer/batch_ledger.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using transfer::BatchClock;
using transfer::BatchLedger;
using transfer::BatchSummaryLine;
using transfer::BatchTally;

TEST(BatchLedgerTest, SummaryLines) {
  struct Case {
    BatchTally tally;
    std::string line;
  };
  // 12/10 of a GiB prints as "1.2GB", which shows sizes are scaled in binary multiples.
  const std::int64_t kGiB = 1LL << 30;
  // The rows show that skipped files add a bracketed part, that size, time and rate are left out
  // when nothing was received, and that an all-zero tally gives no line at all.
  const Case cases[] = {
      {{38, 374, kGiB * 12 / 10, 192000},
       "本批收到38个文件（已有374个，跳过），共1.2GB，用时3分12秒，平均6.4MB/s\r\n"},
      {{2, 0, 6 << 20, 3200}, "本批收到2个文件，共6.0MB，用时3.2秒，平均1.9MB/s\r\n"},
      {{0, 24, 0, 0}, "本批收到0个文件（已有24个，跳过）\r\n"},
      {{1, 0, 5, 0}, "本批收到1个文件，共5B，用时0.0秒，平均4.9KB/s\r\n"},
      {{1, 0, 1 << 20, 3600 * 1000 + 5000}, "本批收到1个文件，共1.0MB，用时1小时0分5秒，平均290B/s\r\n"},
      {{0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BatchSummaryLine(c.tally), c.line);
}

TEST(BatchLedgerTest, BatchEndsWhenToldOrAfterAnIdleMinute) {
  BatchLedger ledger;
  // A default time_point is the clock's epoch. Only differences from it matter here.
  const BatchClock::time_point t0;
  ledger.Asked("10.0.0.2", 3, t0);
  ledger.UploadStarted("10.0.0.2", t0 + 1s);
  ledger.UploadStarted("10.0.0.2", t0 + 1s);
  ledger.UploadStarted("10.0.0.3", t0 + 2s);
  ledger.UploadEnded("10.0.0.2", true, 1000, t0 + 3s);
  // A running upload keeps its batch open however long it takes.
  EXPECT_TRUE(ledger.EndIdle(t0 + 10min).empty());
  // This sets the last activity to 10 minutes, so the idle deadline becomes 11 minutes, as
  // NextIdle reports next.
  ledger.UploadEnded("10.0.0.2", false, 0, t0 + 10min);  // broken: counted as activity only
  BatchClock::time_point idle;
  ASSERT_TRUE(ledger.NextIdle(idle));
  EXPECT_EQ(idle, t0 + 11min);
  // One millisecond before the deadline the batch is still open, so the deadline is reached
  // exactly at 11 minutes.
  EXPECT_TRUE(ledger.EndIdle(t0 + 11min - 1ms).empty());
  const std::vector<std::string> lines = ledger.EndIdle(t0 + 11min);
  ASSERT_EQ(lines.size(), 1u);
  // The time runs from Asked at t0 to the last activity at 10 minutes. Only the completed upload's
  // 1000 bytes are counted.
  EXPECT_EQ(lines[0], "本批收到1个文件（已有3个，跳过），共1000B，用时10分0秒，平均1B/s\r\n");
  // The other client's batch goes on, and ends when its page says so.
  EXPECT_FALSE(ledger.NextIdle(idle));
  ledger.UploadEnded("10.0.0.3", true, 2048, t0 + 12min);
  EXPECT_EQ(ledger.End("10.0.0.3"), "本批收到1个文件，共2.0KB，用时11分58秒，平均2B/s\r\n");
  // A batch already ended gives an empty line.
  EXPECT_EQ(ledger.End("10.0.0.3"), "");
  EXPECT_FALSE(ledger.NextIdle(idle));
}

}  // namespace
