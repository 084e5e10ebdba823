// The rows of one load, found by key: a row ID per row under its key's hash,
// sorted, so that a removal finds every row with a key in O(log N) although
// the product's tables have no index on their keys. Hashes may collide: a
// caller deletes a row only where its statement finds the key as well.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

class TRowsByKey {
  public:
    void Clear() {
        rows_.clear();
        maxRowID_ = 0;
    }
    void Add(std::uint64_t keyHash, std::int64_t rowID) {
        rows_.emplace_back(keyHash, rowID);
        maxRowID_ = rows_.size() == 1 ? rowID : std::max(maxRowID_, rowID);
    }
    // Call after the last Add and before the first ForEach.
    void Seal() { std::sort(rows_.begin(), rows_.end()); }

    // Calls `visit(rowID)` for each row stored under `keyHash`, until it
    // answers false; answers false then.
    template <typename Visit>
    bool ForEach(std::uint64_t keyHash, Visit visit) const {
        auto row = std::lower_bound(rows_.begin(), rows_.end(),
                                    std::pair<std::uint64_t, std::int64_t>(keyHash, INT64_MIN));
        for (; row != rows_.end() && row->first == keyHash; ++row) {
            if (!visit(row->second)) return false;
        }
        return true;
    }
    // The highest row ID added (0 when none): rows added to the table after
    // the load lie above it.
    std::int64_t MaxRowID() const { return maxRowID_; }

  private:
    std::vector<std::pair<std::uint64_t, std::int64_t>> rows_;
    std::int64_t maxRowID_ = 0;
};
