#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The small record kept beside each partial upload: which file it is (name, size and the
// modified time the page knows), whose upload made it (a hash of the upload's token), the
// address it came from, and how many of its bytes are safely in the partial. Pure functions
// over bytes; the partial store writes and reads them.
//
// Layout: an identity block written once, then two fixed-size slots for the held count.
// A new count goes to the slot its sequence number picks, so a write torn by a crash spoils
// at most that slot, and the other still holds the count before it.

namespace transfer {

/// 1 to 18 decimal digits and nothing else; false otherwise.
bool ParseDecimal(std::string_view text, std::int64_t& value);

struct PartialIdentity {
  std::string name;      // GBK file name in download/
  std::int64_t size = 0;  // the announced size in bytes
  std::string modified;  // decimal milliseconds as the page knows them; "" when not sent
  std::string owner;     // lower-case hex hash of the upload's token; "" when it sent none
};

bool operator==(const PartialIdentity& a, const PartialIdentity& b);

/// The identity block, with the client's address; the slots follow it.
std::string EncodeIdentity(const PartialIdentity& identity, std::string_view address = "");
/// Bytes of one slot.
constexpr std::size_t kHeldSlotBytes = 41;
/// One slot's bytes for the count `held` written as the `sequence`-th.
std::string EncodeHeldSlot(std::uint64_t sequence, std::int64_t held);
/// Where the slot for `sequence` goes, for an identity block of `identity_bytes`.
std::int64_t HeldSlotOffset(std::size_t identity_bytes, std::uint64_t sequence);

/// What a record file holds. False when the identity block is not whole and well formed.
/// `held` is the count of the valid slot with the higher sequence, 0 when neither is valid;
/// `sequence` is that slot's (0 when none).
struct PartialRecord {
  PartialIdentity identity;
  std::string address;
  std::size_t identity_bytes = 0;
  std::uint64_t sequence = 0;
  std::int64_t held = 0;
};
bool DecodePartialRecord(std::string_view bytes, PartialRecord& record);

/// True for "" or 1 to 20 decimal digits: the forms a modified time may take.
bool IsModifiedText(std::string_view text);

/// The upload token as the X-Upload-Token header carries it: 32 to 128 hex digits (at least
/// 128 random bits). The owner of a partial is a hash of it; "" for anything else, so a
/// malformed token owns nothing, like none at all.
std::string OwnerOfToken(std::string_view token);

}  // namespace transfer
