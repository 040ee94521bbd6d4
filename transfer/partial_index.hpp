#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "transfer/partial_record.hpp"

// The resting partials (broken uploads waiting for a resume) held in memory, so that no
// request reads the partial folder: built once from the folder at start, then kept up to
// date by the upload receiver as partials come to rest, are taken up again, complete or go.
// Capped in count, in all and per client address; past a cap the partial that has rested
// longest goes. Pure bookkeeping, no files: the caller removes what it is told to. Not
// thread safe; the upload receiver holds UploadLock around every call.

namespace transfer {

struct RestingPartial {
  std::string stem;
  PartialIdentity identity;
  std::string address;
  std::int64_t held = 0;
  std::uint64_t order = 0;  // when it came to rest: larger is later
};

class PartialIndex {
 public:
  static constexpr std::size_t kMaxResting = 1000;
  static constexpr std::size_t kMaxRestingPerAddress = 200;

  explicit PartialIndex(std::size_t max_resting = kMaxResting,
                        std::size_t max_per_address = kMaxRestingPerAddress)
      : max_resting_(max_resting), max_per_address_(max_per_address) {}

  void Clear();
  /// Puts `partial` to rest as the latest (replacing an entry of its stem). Returns the
  /// partials that then pass a cap, oldest first, already out of the index: the caller
  /// removes their files. The one just put never goes (unless a cap is 0).
  std::vector<RestingPartial> Rest(RestingPartial partial);
  /// Takes `stem` out (taken up again, completed or removed); false when it was not there.
  bool Take(const std::string& stem);
  /// The resting partial of `identity` holding the most; nullptr when none.
  const RestingPartial* Best(const PartialIdentity& identity) const;
  /// The stems of every resting partial of `identity`.
  std::vector<std::string> StemsOf(const PartialIdentity& identity) const;
  std::size_t size() const { return by_stem_.size(); }
  std::size_t CountOf(const std::string& address) const;

 private:
  using Key = std::tuple<std::string, std::int64_t, std::string, std::string>;
  using Age = std::pair<std::uint64_t, std::string>;  // (order, stem)
  static Key KeyOf(const PartialIdentity& identity);
  void Erase(std::map<std::string, RestingPartial>::iterator it);

  std::size_t max_resting_, max_per_address_;
  std::uint64_t next_order_ = 0;
  std::map<std::string, RestingPartial> by_stem_;
  std::multimap<Key, std::string> by_identity_;
  std::set<Age> by_age_;
  std::map<std::string, std::set<Age>> by_address_;
};

}  // namespace transfer
