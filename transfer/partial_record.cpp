/*
 * Encodes and decodes the bytes of a partial's record file: an identity block (a magic line, then
 * size, modified time, owner, address, the name's length and the name, each ending in LF) followed
 * by two 41-byte held-count slots. EncodeIdentity and EncodeHeldSlot produce those bytes,
 * HeldSlotOffset says where each slot goes, and DecodePartialRecord reads them back. Each slot
 * carries a sequence number whose parity picks its position, and decoding keeps the valid slot
 * with the higher sequence. OwnerOfToken turns an upload token into the owner string stored in the
 * identity.
 */
#include "transfer/partial_record.hpp"

#include <cstdio>

#include "platform/digest.hpp"

namespace transfer {
namespace {

// DecodePartialRecord rejects any record that does not begin with exactly these bytes, so a record
// of another layout never reads as whole.
constexpr std::string_view kMagic = "lanxfer partial 2\n";

// FNV-1a: enough to tell a torn slot from a whole one.
std::uint32_t Checksum(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Accepts only lower-case digits, as EncodeHeldSlot writes them; the callers pass at most 16
// digits, which fit in 64 bits.
bool ParseHex(std::string_view text, std::uint64_t& value) {
  value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return !text.empty();
}


// Takes the line up to the next LF off the front of `bytes`.
bool TakeLine(std::string_view& bytes, std::string_view& line) {
  std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return false;
  line = bytes.substr(0, end);
  bytes.remove_prefix(end + 1);
  return true;
}

// A slot is 16 hex digits of sequence, 16 of count, 8 of checksum over those first 32, then LF at
// index 40. A torn slot fails the checksum, and a sequence of 0 counts as never written.
bool DecodeSlot(std::string_view slot, std::uint64_t& sequence, std::int64_t& held) {
  std::uint64_t sum = 0, count = 0;
  if (slot.size() != kHeldSlotBytes || slot[40] != '\n' || !ParseHex(slot.substr(0, 16), sequence) ||
      !ParseHex(slot.substr(16, 16), count) || !ParseHex(slot.substr(32, 8), sum) ||
      sum != Checksum(slot.substr(0, 32)) || count > static_cast<std::uint64_t>(INT64_MAX)) {
    return false;
  }
  held = static_cast<std::int64_t>(count);
  return sequence > 0;
}

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// The 18-digit cap keeps value below 10^18, so the multiply never overflows int64.
bool ParseDecimal(std::string_view text, std::int64_t& value) {
  value = 0;
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool operator==(const PartialIdentity& a, const PartialIdentity& b) {
  return a.name == b.name && a.size == b.size && a.modified == b.modified && a.owner == b.owner;
}

// The name goes last with its length first, so no byte it holds can upset the layout.
std::string EncodeIdentity(const PartialIdentity& identity, std::string_view address) {
  std::string out(kMagic);
  out += std::to_string(identity.size) + "\n" + identity.modified + "\n" + identity.owner + "\n" +
         std::string(address) + "\n" + std::to_string(identity.name.size()) + "\n" +
         identity.name + "\n";
  return out;
}

std::string EncodeHeldSlot(std::uint64_t sequence, std::int64_t held) {
  char text[48];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(sequence),
                static_cast<unsigned long long>(held));
  std::string slot(text, 32);
  std::snprintf(text, sizeof text, "%08lx\n", static_cast<unsigned long>(Checksum(slot)));
  return slot + text;
}

// Even sequences go right after the identity block and odd ones one slot further, so consecutive
// writes alternate: with 100 identity bytes, sequence 1 lands at 141 and sequence 2 at 100.
std::int64_t HeldSlotOffset(std::size_t identity_bytes, std::uint64_t sequence) {
  return static_cast<std::int64_t>(identity_bytes + (sequence % 2) * kHeldSlotBytes);
}

bool DecodePartialRecord(std::string_view bytes, PartialRecord& record) {
  record = PartialRecord();
  std::string_view rest = bytes, size_line, modified, owner, address, length_line;
  std::int64_t name_length = 0;
  if (rest.substr(0, kMagic.size()) != kMagic) return false;
  rest.remove_prefix(kMagic.size());
  if (!TakeLine(rest, size_line) || !TakeLine(rest, modified) || !TakeLine(rest, owner) ||
      !TakeLine(rest, address) || !TakeLine(rest, length_line) ||
      !ParseDecimal(size_line, record.identity.size) || !IsModifiedText(modified) ||
      !IsLowerHex(owner) ||
      !ParseDecimal(length_line, name_length) || name_length == 0 ||
      rest.size() < static_cast<std::size_t>(name_length) + 1 ||
      rest[static_cast<std::size_t>(name_length)] != '\n') {
    return false;
  }
  record.identity.modified = std::string(modified);
  record.identity.owner = std::string(owner);
  record.address = std::string(address);
  record.identity.name = std::string(rest.substr(0, static_cast<std::size_t>(name_length)));
  // Counts every byte up to and including the LF after the name; the first slot starts here.
  record.identity_bytes = bytes.size() - rest.size() + static_cast<std::size_t>(name_length) + 1;
  // A slot is taken only if its parity matches its position and its sequence beats the one already
  // taken. If the newer slot is torn, the older one's count still stands.
  for (std::uint64_t parity = 0; parity < 2; ++parity) {
    std::size_t at = record.identity_bytes + parity * kHeldSlotBytes;
    std::uint64_t sequence = 0;
    std::int64_t held = 0;
    // A slot cut short by the end of the file fails the size check in DecodeSlot and is skipped.
    if (at >= bytes.size() || !DecodeSlot(bytes.substr(at, kHeldSlotBytes), sequence, held) ||
        sequence % 2 != parity || sequence <= record.sequence) {
      continue;
    }
    record.sequence = sequence;
    record.held = held;
  }
  return true;
}

bool IsModifiedText(std::string_view text) {
  if (text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string OwnerOfToken(std::string_view token) {
  if (token.size() < 32 || token.size() > 128) return "";
  for (char c : token) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return "";
  }
  // Case does not make another token: the page writes lower case, a script may not.
  std::string lower(token);
  // Folding to lower case before hashing makes the upper- and lower-case forms of one token give
  // the same owner.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return platform::Sha256Hex(lower);
}

}  // namespace transfer
