#include "app/picture/cover_read_budget.h"

#include <future>

namespace kesta::picture {

ByteBudget::Grant BlockingByteBudget::take(std::uint64_t bytes) {
  std::promise<ByteBudget::Grant> granted;
  std::future<ByteBudget::Grant> waiting = granted.get_future();
  budget_.request(bytes, [&granted](ByteBudget::Grant grant) { granted.set_value(std::move(grant)); });
  ByteBudget::Grant grant = waiting.get();
  // What is held now counts this grant with every other one still held.
  std::uint64_t now = budget_.held();
  std::uint64_t seen = peak_.load();
  while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
  }
  return grant;
}

BlockingByteBudget& cover_input_budget() {
  static BlockingByteBudget budget(kCoverInputBudget);
  return budget;
}

}  // namespace kesta::picture
