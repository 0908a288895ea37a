// The calculator interfaces: who may destroy through them, and a call through each.
#include "korvex/NMR/calculator_interfaces"

#include <gtest/gtest.h>

#include <type_traits>

#include "korvex/List"
#include "korvex/NMR/StaticFID_H"

namespace korvex::calculator_interfaces_test {
namespace calculator_interfaces_test {

// Static asserts fix which calculator bases can be deleted through a base pointer, and two small
// concrete subclasses are then driven only through base pointers and references, so the results
// show that virtual dispatch reaches the overrides.
static_assert(std::has_virtual_destructor_v<SpectrumIterator<double>>);
static_assert(std::has_virtual_destructor_v<SpectrumIterator<complex>>);
static_assert(std::has_virtual_destructor_v<BaseFID_>);
// Destroyed through the concrete calculator only.
static_assert(!std::is_destructible_v<InhomoTDBase_>);
static_assert(std::is_abstract_v<InhomoTDBase_> && std::is_abstract_v<BaseFID_>);
static_assert(std::is_copy_constructible_v<StaticFID_H>);

// Two lines, then none.
class TwoLines : public SpectrumIterator<complex> {
 public:
  // Counts down from left, so the calls give amplitude 2 at 200, then amplitude 1 at 100, then
  // false with both outputs untouched. The amplitude must be read first, because the frequency
  // line decrements left.
  bool next(complex& amplitude, double& frequency) override {
    if (left == 0) return false;
    amplitude = complex(double(left));
    frequency = 100.0 * left--;
    return true;
  }
  int left = 2;
};

class ConstantFID : public BaseFID_ {
 public:
  void add(BaseList<complex>& FID, complex scale) override {
    for (std::size_t k = 0; k < FID.size(); k++) FID[k] += scale;
  }
  void set_larmor(double frequency) override { larmor = frequency; }
  double larmor = 0.0;
};

TEST(CalculatorInterfaces, CallsThroughTheBases) {
  SpectrumIterator<complex>* lines = new TwoLines;
  complex amplitude;
  double frequency;
  ASSERT_TRUE(lines->next(amplitude, frequency));
  EXPECT_EQ(frequency, 200.0);
  ASSERT_TRUE(lines->next(amplitude, frequency));
  EXPECT_EQ(amplitude, complex(1.0));
  EXPECT_FALSE(lines->next(amplitude, frequency));
  // Deleting through the base pointer is defined only because SpectrumIterator has the virtual
  // destructor asserted above.
  delete lines;

  ConstantFID fid_object;
  BaseFID_& base = fid_object;
  List<complex> fid(3, complex(0.0));
  // The view is a reference to fid itself, so what add writes through it shows up in fid[2].
  BaseList<complex>& view = fid;
  base.add(view, complex(0.0, 1.0));
  base.set_larmor(400e6);
  EXPECT_EQ(fid[2], complex(0.0, 1.0));
  EXPECT_EQ(fid_object.larmor, 400e6);
}

}  // namespace calculator_interfaces_test
}  // namespace korvex::calculator_interfaces_test
