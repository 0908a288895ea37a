// Shared helpers of the list tests: refusal tables and an element type that counts its
// constructions and destructions.
#ifndef KORVEX_TESTS_LIST_TESTING_H
#define KORVEX_TESTS_LIST_TESTING_H

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "korvex/Exceptions"

namespace korvex::testing {

// One refused operation: what it does, and the kind and message it must throw.
struct Refusal {
  const char* name;
  std::function<void()> run;
  const char* kind;
  const char* message;
};

inline void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const MatrixException& exc) {
      EXPECT_STREQ(exc.kind(), c.kind) << c.name;
      EXPECT_STREQ(exc.message(), c.message) << c.name;
    } catch (...) {
      ADD_FAILURE() << c.name << ": not a MatrixException";
    }
  }
}

// Counts constructions and destructions and records the values destroyed, in order. When
// fail_after is n > 0, the n-th construction from then on throws.
class Counted {
 public:
  Counted() : value(0) { constructing(); }
  Counted(int v) : value(v) { constructing(); }
  Counted(const Counted& other) : value(other.value) { constructing(); }
  Counted& operator=(const Counted& other) {
    value = other.value;
    assigned++;
    return *this;
  }
  ~Counted() {
    destroyed++;
    destroyed_values.push_back(value);
    value = -1000;
  }
  bool operator!=(const Counted& other) const { return value != other.value; }

  static void reset() {
    constructed = destroyed = assigned = fail_after = 0;
    destroyed_values.clear();
  }
  static int live() { return constructed - destroyed; }

  int value;
  static inline int constructed = 0;
  static inline int destroyed = 0;
  static inline int assigned = 0;
  static inline int fail_after = 0;
  static inline std::vector<int> destroyed_values;

 private:
  static void constructing() {
    if (fail_after > 0 && --fail_after == 0) throw std::runtime_error("Counted: construction");
    constructed++;
  }
};

// A 16-byte aligned, trivially copyable element, laid out like a complex number.
struct alignas(16) Pair {
  double re, im;
  bool operator!=(const Pair& other) const { return re != other.re || im != other.im; }
};

template <class T>
bool aligned16(const T* p) {
  return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

}  // namespace korvex::testing

#endif
