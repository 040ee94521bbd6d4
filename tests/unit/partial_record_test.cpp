#include "transfer/partial_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using transfer::DecodePartialRecord;
using transfer::EncodeHeldSlot;
using transfer::EncodeIdentity;
using transfer::HeldSlotOffset;
using transfer::PartialIdentity;
using transfer::PartialRecord;

// A record file as the store leaves it after writing the given slots in order.
std::string RecordWith(const PartialIdentity& identity,
                       std::initializer_list<std::pair<std::uint64_t, std::int64_t>> slots) {
  std::string bytes = EncodeIdentity(identity);
  const std::size_t block = bytes.size();
  for (auto [sequence, held] : slots) {
    std::string slot = EncodeHeldSlot(sequence, held);
    std::size_t at = static_cast<std::size_t>(HeldSlotOffset(block, sequence));
    if (bytes.size() < at + slot.size()) bytes.resize(at + slot.size(), '\0');
    bytes.replace(at, slot.size(), slot);
  }
  return bytes;
}

TEST(PartialRecordTest, IdentityRoundTripsWhateverTheNameHolds) {
  for (const PartialIdentity& identity :
       {PartialIdentity{"a.bin", 5, "1700000000123"}, PartialIdentity{"\xD6\xD0 x\n5\n.txt", 0, ""},
        PartialIdentity{std::string(300, 'n'), 1LL << 40, "1"}}) {
    PartialRecord record;
    ASSERT_TRUE(DecodePartialRecord(RecordWith(identity, {{1, 0}}), record));
    EXPECT_TRUE(record.identity == identity);
    EXPECT_EQ(record.identity_bytes, EncodeIdentity(identity).size());
  }
}

TEST(PartialRecordTest, NewestWholeSlotWins) {
  const PartialIdentity id{"f", 100, "7"};
  struct Case {
    std::string bytes;
    std::int64_t held;
    std::uint64_t sequence;
  };
  std::string torn = RecordWith(id, {{1, 10}, {2, 20}, {3, 30}});
  torn[HeldSlotOffset(EncodeIdentity(id).size(), 3) + 20] ^= 1;  // slot 3 torn by a crash
  std::string cut = RecordWith(id, {{1, 10}, {2, 20}, {3, 30}});
  cut.resize(cut.size() - 5);  // slot 3, the last in the file, only partly written
  const Case cases[] = {
      {RecordWith(id, {}), 0, 0},                        // no count yet
      {RecordWith(id, {{1, 10}}), 10, 1},
      {RecordWith(id, {{1, 10}, {2, 20}}), 20, 2},
      {RecordWith(id, {{1, 10}, {2, 20}, {3, 5}}), 5, 3},  // a resume cut it back
      {torn, 20, 2},
      {cut, 20, 2},
  };
  for (const Case& c : cases) {
    PartialRecord record;
    ASSERT_TRUE(DecodePartialRecord(c.bytes, record));
    EXPECT_EQ(record.held, c.held);
    EXPECT_EQ(record.sequence, c.sequence);
  }
}

TEST(PartialRecordTest, DamagedIdentityIsRefused) {
  std::string good = RecordWith({"name.txt", 9, "1"}, {{1, 9}});
  const std::string bad[] = {
      "", good.substr(0, 10), "x" + good, good.substr(0, good.find("name.txt") + 4),
      RecordWith({"name.txt", 9, "1"}, {}).replace(good.find("\n8\n"), 3, "\n9\n"),
  };
  for (const std::string& bytes : bad) {
    PartialRecord record;
    EXPECT_FALSE(DecodePartialRecord(bytes, record)) << bytes;
  }
}

TEST(PartialRecordTest, ModifiedTimeForms) {
  EXPECT_TRUE(transfer::IsModifiedText(""));
  EXPECT_TRUE(transfer::IsModifiedText("1700000000123"));
  EXPECT_FALSE(transfer::IsModifiedText("-1"));
  EXPECT_FALSE(transfer::IsModifiedText("1.5"));
  EXPECT_FALSE(transfer::IsModifiedText(std::string(21, '1')));
}

}  // namespace
