#pragma once
// Counts the C++ allocations and releases made on the threads that armed the
// counter, to show that a render path allocates and frees nothing. Linking
// the library ondrel_alloc_counter replaces the global operators new and
// delete of the test program; only tests that need it link it.

#include <cstddef>

namespace ondrel::testing {

class AllocCounter {
 public:
  static void arm() noexcept;     // count on the calling thread from now on
  static void disarm() noexcept;  // stop counting on the calling thread
  static void reset() noexcept;   // both totals back to 0
  // Totals over every armed thread since the last reset.
  static std::size_t allocations() noexcept;
  static std::size_t releases() noexcept;
};

}  // namespace ondrel::testing
