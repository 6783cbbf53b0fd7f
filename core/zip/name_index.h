// Positions of an archive's entries found by name through the names' hashes: 16 bytes an
// entry and no copy of the names, which stay where they are. The caller confirms each
// candidate against its own text of the name, so hash collisions cost a comparison, never
// a wrong answer. Built once, then read-only (any thread).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::zip {

class NameIndex {
 public:
  void reserve(std::size_t count) { slots_.reserve(count); }
  // Adds in ascending position order.
  void add(std::string_view name, std::size_t position) { slots_.emplace_back(hash(name), position); }
  // Makes the index ready for lookups; call once after the last add.
  void seal() {
    std::stable_sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) { return a.first < b.first; });
  }
  std::size_t size() const { return slots_.size(); }

  // The last position added under `name`: the candidates with its hash, latest first,
  // until `is_named(position)` confirms one.
  template <class IsNamed>
  std::optional<std::size_t> find(std::string_view name, IsNamed&& is_named) const {
    const std::uint64_t wanted = hash(name);
    auto [first, last] = std::equal_range(slots_.begin(), slots_.end(), Slot(wanted, 0),
                                          [](const Slot& a, const Slot& b) { return a.first < b.first; });
    while (last != first) {
      --last;
      if (is_named(last->second)) return last->second;
    }
    return std::nullopt;
  }

 private:
  using Slot = std::pair<std::uint64_t, std::size_t>;
  static std::uint64_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
  std::vector<Slot> slots_;
};

}  // namespace kesta::zip
