/*
 * Indexes resting partials in four structures kept together. by_stem_ owns each record.
 * by_identity_ maps an identity key (name, size, modified, owner) to stems and may hold several of
 * them. by_age_ orders (order, stem) pairs oldest first. by_address_ groups those ages per
 * address. Rest inserts a record and evicts the oldest, first per address and then overall, and
 * returns the evicted copies. Erase is the single place that unlinks a record from all four.
 */
#include "transfer/partial_index.hpp"

#include <utility>

namespace transfer {

PartialIndex::Key PartialIndex::KeyOf(const PartialIdentity& identity) {
  return Key(identity.name, identity.size, identity.modified, identity.owner);
}

void PartialIndex::Clear() {
  by_stem_.clear();
  by_identity_.clear();
  by_age_.clear();
  by_address_.clear();
}

void PartialIndex::Erase(std::map<std::string, RestingPartial>::iterator it) {
  const RestingPartial& p = it->second;
  // Other stems can share the identity key, so only the entry naming this stem is removed.
  auto [first, last] = by_identity_.equal_range(KeyOf(p.identity));
  for (auto at = first; at != last; ++at) {
    if (at->second == p.stem) {
      by_identity_.erase(at);
      break;
    }
  }
  Age age(p.order, p.stem);
  by_age_.erase(age);
  auto address = by_address_.find(p.address);
  if (address != by_address_.end()) {
    address->second.erase(age);
    if (address->second.empty()) by_address_.erase(address);
  }
  by_stem_.erase(it);
}

std::vector<RestingPartial> PartialIndex::Rest(RestingPartial partial) {
  // Taking the stem first makes resting it again a replacement rather than a duplicate.
  // next_order_ only rises, so a larger order always means a newer record.
  Take(partial.stem);
  partial.order = ++next_order_;
  Age age(partial.order, partial.stem);
  by_identity_.emplace(KeyOf(partial.identity), partial.stem);
  by_age_.insert(age);
  by_address_[partial.address].insert(age);
  // The address is copied here because the record is moved into by_stem_ on the next line.
  std::string address = partial.address;
  by_stem_.emplace(partial.stem, std::move(partial));

  std::vector<RestingPartial> gone;
  // The record is copied into gone before Erase, which invalidates it. Example: with
  // max_per_address_ 2, a third record from one address drops that address's lowest order.
  auto drop_oldest = [&](const std::set<Age>& ages) {
    auto it = by_stem_.find(ages.begin()->second);
    gone.push_back(it->second);
    Erase(it);
  };
  while (CountOf(address) > max_per_address_) drop_oldest(by_address_[address]);
  while (by_stem_.size() > max_resting_) drop_oldest(by_age_);
  return gone;
}

bool PartialIndex::Take(const std::string& stem) {
  auto it = by_stem_.find(stem);
  if (it == by_stem_.end()) return false;
  Erase(it);
  return true;
}

const RestingPartial* PartialIndex::Best(const PartialIdentity& identity) const {
  const RestingPartial* best = nullptr;
  auto [first, last] = by_identity_.equal_range(KeyOf(identity));
  for (auto at = first; at != last; ++at) {
    // The record holding the most bytes wins. On equal held, the first found in the multimap
    // stays.
    const RestingPartial& p = by_stem_.at(at->second);
    if (best == nullptr || p.held > best->held) best = &p;
  }
  return best;
}

std::vector<std::string> PartialIndex::StemsOf(const PartialIdentity& identity) const {
  std::vector<std::string> stems;
  auto [first, last] = by_identity_.equal_range(KeyOf(identity));
  for (auto at = first; at != last; ++at) stems.push_back(at->second);
  return stems;
}

std::size_t PartialIndex::CountOf(const std::string& address) const {
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second.size();
}

}  // namespace transfer
