#include "platform/common/output_backlog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::OutputBacklog;

std::string Joined(const std::deque<OutputBacklog::Piece>& batch) {
  std::string all;
  for (const auto& piece : batch) all += piece.text;
  return all;
}

std::string Line(int i) { return "line " + std::to_string(10000 + i) + "\r\n"; }  // 12 bytes

TEST(OutputBacklog, KeepsEverythingWithinItsBound) {
  OutputBacklog backlog(1024);
  EXPECT_TRUE(backlog.Add(true, Line(0)));   // the first text wakes the writer
  EXPECT_FALSE(backlog.Add(true, Line(1)));
  EXPECT_FALSE(backlog.Add(false, "qr\n"));
  EXPECT_EQ(Joined(backlog.TakeAll()), Line(0) + Line(1) + "qr\n");
  EXPECT_TRUE(backlog.Empty());
  EXPECT_TRUE(backlog.Add(true, Line(2)));
}

TEST(OutputBacklog, DropsTheOldestAndSaysHowManyLinesOnce) {
  OutputBacklog backlog(64 * 1024);
  const int lines = 20000;  // 240,000 bytes into a 64 KiB bound
  for (int i = 0; i < lines; ++i) backlog.Add(true, Line(i));
  EXPECT_LE(backlog.Bytes(), 64u * 1024);
  const std::string all = Joined(backlog.TakeAll());
  // The newest lines are kept whole, in order, behind the notice of what went.
  ASSERT_EQ(all.compare(all.size() - 2 * Line(0).size(), std::string::npos,
                        Line(lines - 2) + Line(lines - 1)), 0);
  const std::size_t notice_end = all.find("\r\n") + 2;
  const std::size_t kept = (all.size() - notice_end) / Line(0).size();
  EXPECT_GT(kept, 1000u);
  EXPECT_EQ(all.substr(0, notice_end), "输出堵塞，丢弃了" + std::to_string(lines - kept) + "条记录\r\n");
  // Said once: the next batch has no notice.
  backlog.Add(true, Line(0));
  EXPECT_EQ(Joined(backlog.TakeAll()), Line(0));
}

TEST(OutputBacklog, ANewTextLargerThanTheBoundIsStillWritten) {
  OutputBacklog backlog(100);
  backlog.Add(true, Line(0));
  const std::string big(500, 'x');
  backlog.Add(false, big);
  EXPECT_EQ(Joined(backlog.TakeAll()), platform::DroppedLinesNotice(1) + big);
}

}  // namespace
