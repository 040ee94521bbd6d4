/*
 * Tests the partial record format. An encoded identity block comes first, and held-count slots
 * follow at offsets from HeldSlotOffset that depend on the block size and the slot's sequence.
 * DecodePartialRecord refuses a damaged identity block but takes the highest-sequence slot that is
 * whole, falling back past torn or cut ones. The file also checks OwnerOfToken, which turns a hex
 * token into a 64-character owner string, and IsModifiedText, which accepts only an empty string
 * or plain digits.
 */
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
  // The identity block's size decides where every slot sits, so it is measured before any slot is
  // written.
  std::string bytes = EncodeIdentity(identity);
  const std::size_t block = bytes.size();
  for (auto [sequence, held] : slots) {
    std::string slot = EncodeHeldSlot(sequence, held);
    // A slot is written in place at its computed offset, so a later sequence can overwrite an
    // earlier slot instead of being appended.
    std::size_t at = static_cast<std::size_t>(HeldSlotOffset(block, sequence));
    // Zero filler covers any gap before a slot; the decoder does not take it as a newer slot.
    if (bytes.size() < at + slot.size()) bytes.resize(at + slot.size(), '\0');
    bytes.replace(at, slot.size(), slot);
  }
  return bytes;
}

TEST(PartialRecordTest, IdentityRoundTripsWhateverTheNameHolds) {
  // The identities cover a name with non-ASCII bytes, a space and newlines, a zero size with an
  // empty modified time, a 300-byte name and a size of 2^40.
  for (const PartialIdentity& identity :
       {PartialIdentity{"a.bin", 5, "1700000000123"}, PartialIdentity{"\xD6\xD0 x\n5\n.txt", 0, ""},
        PartialIdentity{std::string(300, 'n'), 1LL << 40, "1"}}) {
    PartialRecord record;
    ASSERT_TRUE(DecodePartialRecord(RecordWith(identity, {{1, 0}}), record));
    EXPECT_TRUE(record.identity == identity);
    // identity_bytes must equal the encoded block's length, since slots are located from it.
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
  // Flipping one bit 20 bytes into slot 3 makes that slot invalid, so the decoder must fall back
  // to slot 2 with 20 held.
  torn[HeldSlotOffset(EncodeIdentity(id).size(), 3) + 20] ^= 1;  // slot 3 torn by a crash
  std::string cut = RecordWith(id, {{1, 10}, {2, 20}, {3, 30}});
  cut.resize(cut.size() - 5);  // slot 3, the last in the file, only partly written
  // The sequence decides, not the size of held: slot 3 with 5 beats slot 2 with 20. A record with
  // no slots decodes as 0 held at sequence 0.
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
  // Refused: empty input, a 10-byte prefix, one leading extra byte, a cut inside the name, and a
  // digit field altered from 8 to 9 so the block no longer agrees with itself.
  const std::string bad[] = {
      "", good.substr(0, 10), "x" + good, good.substr(0, good.find("name.txt") + 4),
      RecordWith({"name.txt", 9, "1"}, {}).replace(good.find("\n8\n"), 3, "\n9\n"),
  };
  for (const std::string& bytes : bad) {
    PartialRecord record;
    EXPECT_FALSE(DecodePartialRecord(bytes, record)) << bytes;
  }
}

TEST(PartialRecordTest, OwnerAndAddressRoundTrip) {
  const PartialIdentity identity{"a.bin", 5, "17", std::string(64, 'c')};
  PartialRecord record;
  std::string bytes = EncodeIdentity(identity, "192.168.1.20");
  // Zero filler fills the first slot position, so the slot for sequence 1 lands one slot further
  // on and must still be found.
  bytes += std::string(transfer::kHeldSlotBytes, '\0') + EncodeHeldSlot(1, 3);  // slot 1 is the odd one
  ASSERT_TRUE(DecodePartialRecord(bytes, record));
  EXPECT_TRUE(record.identity == identity);
  EXPECT_EQ(record.address, "192.168.1.20");
  EXPECT_EQ(record.held, 3);
  // Another owner is another identity; an owner that is not lower-case hex is no record.
  EXPECT_FALSE(record.identity == (PartialIdentity{"a.bin", 5, "17", std::string(64, 'd')}));
  // "XYZ" is not lower-case hex, so a record carrying it as owner must be refused.
  std::string bad = EncodeIdentity({"a.bin", 5, "17", "XYZ"}, "");
  EXPECT_FALSE(DecodePartialRecord(bad, record));
}

TEST(PartialRecordTest, OwnerOfToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // SHA-256 of the token's text, the same on every system.
  EXPECT_EQ(transfer::OwnerOfToken(token),
            "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9");
  // Upper-case and lower-case hex give the same owner, so the case of a token does not split
  // ownership.
  EXPECT_EQ(transfer::OwnerOfToken("0123456789ABCDEF0123456789ABCDEF"), transfer::OwnerOfToken(token));
  EXPECT_EQ(transfer::OwnerOfToken(std::string(128, 'f')).size(), 64u);
  // Lengths 31 and 129 are refused while 32 and 128 pass. A non-hex character, a trailing space or
  // a leading minus also yields an empty owner.
  for (const std::string& bad : {std::string(), token.substr(0, 31), std::string(129, 'a'),
                                 token.substr(0, 31) + "g", token + " ", "-" + token.substr(1)}) {
    EXPECT_EQ(transfer::OwnerOfToken(bad), "") << bad;
  }
}

TEST(PartialRecordTest, ModifiedTimeForms) {
  EXPECT_TRUE(transfer::IsModifiedText(""));
  EXPECT_TRUE(transfer::IsModifiedText("1700000000123"));
  EXPECT_FALSE(transfer::IsModifiedText("-1"));
  EXPECT_FALSE(transfer::IsModifiedText("1.5"));
  // 21 digits is refused as too long, and a sign or a decimal point is refused at any length.
  EXPECT_FALSE(transfer::IsModifiedText(std::string(21, '1')));
}

}  // namespace
