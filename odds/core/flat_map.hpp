// An open-addressing hash map for the searches' memo tables: one flat array
// of slots probed linearly, so a lookup touches one or two cache lines and
// the whole table is freed in one go (a node-based map with a hundred
// million entries takes seconds to tear down, long after an interrupt).
//
// Only what the searches need: find, try_emplace, insert_or_assign, size.
// A pointer into the table is good until the next insertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillon::odds {

template <class Key, class Value, class Hash>
class FlatMap {
  public:
    FlatMap() = default;

    std::size_t size() const { return size_; }
    // What the table holds, and at most while it grows (the old slots and
    // the new, twice as many, at once).
    std::size_t bytes() const { return slots_.size() * kSlotBytes; }
    std::size_t peak_bytes() const { return 3 * slots_.size() * kSlotBytes; }

    Value *find(const Key &k)
    {
        if (size_ == 0) {
            return nullptr;
        }
        for (std::size_t i = home(k);; i = (i + 1) & mask_) {
            if (!used_[i]) {
                return nullptr;
            }
            if (slots_[i].first == k) {
                return &slots_[i].second;
            }
        }
    }

    // The value of k, inserting v first when k is new; true when inserted.
    std::pair<Value *, bool> try_emplace(const Key &k, const Value &v)
    {
        grow_for_one_more();
        std::size_t i = home(k);
        for (; used_[i]; i = (i + 1) & mask_) {
            if (slots_[i].first == k) {
                return {&slots_[i].second, false};
            }
        }
        used_[i] = 1;
        slots_[i] = {k, v};
        ++size_;
        return {&slots_[i].second, true};
    }

    void insert_or_assign(const Key &k, const Value &v)
    {
        auto [slot, fresh] = try_emplace(k, v);
        if (!fresh) {
            *slot = v;
        }
    }

  private:
    static constexpr std::size_t kSlotBytes = sizeof(std::pair<Key, Value>) + 1;

    std::size_t home(const Key &k) const { return static_cast<std::size_t>(Hash{}(k)) & mask_; }

    // Kept at most three quarters full, so that probe runs stay short.
    void grow_for_one_more()
    {
        if (4 * (size_ + 1) <= 3 * slots_.size()) {
            return;
        }
        std::vector<std::pair<Key, Value>> old_slots(slots_.empty() ? 16 : 2 * slots_.size());
        std::vector<std::uint8_t> old_used(old_slots.size(), 0);
        old_slots.swap(slots_);
        old_used.swap(used_);
        mask_ = slots_.size() - 1;
        for (std::size_t j = 0; j < old_slots.size(); ++j) {
            if (old_used[j]) {
                std::size_t i = home(old_slots[j].first);
                while (used_[i]) {
                    i = (i + 1) & mask_;
                }
                used_[i] = 1;
                slots_[i] = std::move(old_slots[j]);
            }
        }
    }

    std::vector<std::pair<Key, Value>> slots_;
    std::vector<std::uint8_t> used_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quillon::odds
