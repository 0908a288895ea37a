// The master object's calculator prototypes: one slot per class, rebuilt when another slot
// was selected in between or when a gamma class's observations no longer fit; a failing
// constructor leaves the cache as it was; the detection operator the FID getters choose,
// the identity factors they refresh, and the sideband restriction an unset sideband drops.
#include "sim/state/CalculatorCaches.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/spin_system"
#include "sim/driver/MetaDrivers.h"
#include "tests/sim/driver/acquisition_testing.h"

namespace korvex {
namespace CalculatorCaches_test {

using acquisition_testing::StateGuard;

// The prototype a getter returns, with the slot it should fill.
struct Getter {
  // SlotsAndTags searches this name for "FID" to decide which cache's slot counter to advance, so
  // an FID entry must contain that text and a spectrum entry must not.
  const char* name;
  // Copied from the gamma_calculator trait; NewObservationsRebuildOnlyTheGammaClasses uses it to
  // choose whether a changed observation count must give a new object or the same one.
  bool gamma;
  // Returns the address of the prototype as an untyped pointer, so that classes of different types
  // fit in one table. The tests compare these addresses and never read through them.
  std::function<const void*(MasterObj&)> get;
  std::function<int(const MasterObj&)> tag;
  // Looks into the slot without selecting or building anything; an unfilled slot gives nullptr.
  std::function<const void*(const MasterObj&)> held;
};

// Binds one class at compile time. The lambdas capture nothing, so the same Getter can be applied
// to a fresh master in each round of a loop.
template <class S>
Getter spectrum_getter(const char* name) {
  return {name, gamma_calculator<S>,
          [](MasterObj& m) -> const void* { return &m.spectrum_object<S>(); },
          [](const MasterObj& m) { return m.SpectrumObjectCache.tag(); },
          [](const MasterObj& m) -> const void* { return m.SpectrumObjectCache.held<S>(); }};
}

// The FID twin of spectrum_getter: its tag and its held pointer come from FIDObjectCache, which
// keeps its own selection apart from the spectrum cache.
template <class F>
Getter fid_getter(const char* name) {
  return {name, gamma_calculator<F>,
          [](MasterObj& m) -> const void* { return &m.FID_object<F>(); },
          [](const MasterObj& m) { return m.FIDObjectCache.tag(); },
          [](const MasterObj& m) -> const void* { return m.FIDObjectCache.held<F>(); }};
}

// The order matters: within each cache the classes are listed by ascending slot, spectra from 1 to
// 8 and FIDs from 2 to 7, because SlotsAndTags computes the expected tag by counting.
// AsynchronousFID, slot 1 of the FID cache, is not in the list. A new class has to be inserted at
// the place of its slot.
std::vector<Getter> all_getters() {
  return {spectrum_getter<GammaInhomogeneousSpectrumED>("GammaInhomogeneousSpectrumED"),
          spectrum_getter<GammaInhomogeneousSpectrum>("GammaInhomogeneousSpectrum"),
          spectrum_getter<InhomogeneousSpectrum>("InhomogeneousSpectrum"),
          spectrum_getter<GammaPeriodicSpectrumED>("GammaPeriodicSpectrumED"),
          spectrum_getter<GammaPeriodicSpectrum>("GammaPeriodicSpectrum"),
          spectrum_getter<PeriodicSpectrum>("PeriodicSpectrum"),
          spectrum_getter<StaticSpectrumED>("StaticSpectrumED"),
          spectrum_getter<StaticSpectrum>("StaticSpectrum"),
          fid_getter<GammaInhomogeneousFID>("GammaInhomogeneousFID"),
          fid_getter<InhomogeneousFID>("InhomogeneousFID"),
          fid_getter<GammaPeriodicFID>("GammaPeriodicFID"),
          fid_getter<PeriodicFID>("PeriodicFID"),
          fid_getter<StaticFID_H>("StaticFID_H"),
          fid_getter<StaticFID_U>("StaticFID_U")};
}

// Pins the slot numbers first, then walks through the getters on one master to check that each
// fills its slot, moves the tag to it and returns the same object when asked again.
TEST(CalculatorCaches, SlotsAndTags) {
  EXPECT_EQ(spectrum_object_cache::slot<GammaInhomogeneousSpectrumED>, 1);
  EXPECT_EQ(spectrum_object_cache::slot<GammaInhomogeneousSpectrum>, 2);
  EXPECT_EQ(spectrum_object_cache::slot<InhomogeneousSpectrum>, 3);
  EXPECT_EQ(spectrum_object_cache::slot<GammaPeriodicSpectrumED>, 4);
  EXPECT_EQ(spectrum_object_cache::slot<GammaPeriodicSpectrum>, 5);
  EXPECT_EQ(spectrum_object_cache::slot<PeriodicSpectrum>, 6);
  EXPECT_EQ(spectrum_object_cache::slot<StaticSpectrumED>, 7);
  EXPECT_EQ(spectrum_object_cache::slot<StaticSpectrum>, 8);
  EXPECT_EQ(fid_object_cache::slot<AsynchronousFID>, 1);
  EXPECT_EQ(fid_object_cache::slot<GammaInhomogeneousFID>, 2);
  EXPECT_EQ(fid_object_cache::slot<InhomogeneousFID>, 3);
  EXPECT_EQ(fid_object_cache::slot<GammaPeriodicFID>, 4);
  EXPECT_EQ(fid_object_cache::slot<PeriodicFID>, 5);
  EXPECT_EQ(fid_object_cache::slot<StaticFID_H>, 6);
  EXPECT_EQ(fid_object_cache::slot<StaticFID_U>, 7);

  StateGuard guard;
  // The count has to be positive before a gamma getter runs: with 0 the constructors of the gamma
  // inhomogeneous classes throw, as FailingConstructorLeavesTheCache shows.
  acquisition().observations_per_period = 4;
  MasterObj master;
  // Slots are numbered from 1, which leaves 0 to mean that nothing has been selected yet.
  EXPECT_EQ(master.SpectrumObjectCache.tag(), 0);
  EXPECT_EQ(master.FIDObjectCache.tag(), 0);
  EXPECT_EQ(master.FIDObjectCache.held<PeriodicFID>(), nullptr);
  // The two ways of looking at an empty slot differ: held() answers nullptr, while object()
  // throws. Code that cannot be sure the slot is filled has to ask held() first.
  try {
    master.FIDObjectCache.object<PeriodicFID>();
    ADD_FAILURE() << "an empty slot was dereferenced";
  } catch (const Failed& e) {
    EXPECT_STREQ(e.what(), "smartptr: attempt to dereference null pointer");
  }
  int spectrum_slot = 0, fid_slot = 0;
  for (const Getter& g : all_getters()) {
    const void* p = g.get(master);
    EXPECT_EQ(g.held(master), p) << g.name;
    // The counters give the expected slot. The first spectrum getter yields ++0 = 1 and the eighth
    // 8; the first FID getter yields ++0 + 1 = 2, since slot 1 belongs to the unlisted
    // AsynchronousFID, and the sixth yields 7.
    EXPECT_EQ(g.tag(master), std::string(g.name).find("FID") != std::string::npos ? ++fid_slot + 1
                                                                                  : ++spectrum_slot)
        << g.name;
    EXPECT_EQ(g.get(master), p) << g.name << ": the same class again is not rebuilt";
  }
}

// A prototype is reused only while its slot is the selected one. Selecting another slot does not
// destroy it, but the next request for its class builds a new object even though the observation
// count still fits.
TEST(CalculatorCaches, AnotherSlotSelectedInBetweenRebuilds) {
  StateGuard guard;
  acquisition().observations_per_period = 8;
  MasterObj master;
  spectrum_object_cache& cache = master.SpectrumObjectCache;
  const GammaPeriodicSpectrum* first = &master.spectrum_object<GammaPeriodicSpectrum>();
  EXPECT_EQ(first->nobs, 8u);
  // Moves the tag from slot 5 to slot 6 while slot 5 stays filled.
  const PeriodicSpectrum* periodic = &master.spectrum_object<PeriodicSpectrum>();
  EXPECT_EQ(cache.tag(), 6);
  // the first gamma object stays until its own slot is refilled
  EXPECT_EQ(cache.held<GammaPeriodicSpectrum>(), first);
  // The count is still 8, so the change of slot alone causes this rebuild. From here on first is
  // good for comparing addresses only, as its slot has been refilled.
  const GammaPeriodicSpectrum* third = &master.spectrum_object<GammaPeriodicSpectrum>();
  EXPECT_NE(third, first);
  EXPECT_EQ(cache.tag(), 5);
  EXPECT_EQ(cache.held<PeriodicSpectrum>(), periodic);
  // and the periodic one is rebuilt in its turn
  EXPECT_NE(&master.spectrum_object<PeriodicSpectrum>(), periodic);
}

// Separates the second reason for a rebuild, a changed observation count, from the change of slot
// tested above.
TEST(CalculatorCaches, NewObservationsRebuildOnlyTheGammaClasses) {
  StateGuard guard;
  for (const Getter& g : all_getters()) {
    // A fresh master for each getter: with a shared one, the getter before it would have selected
    // another slot and could force a rebuild for that reason.
    MasterObj master;
    acquisition().observations_per_period = 4;
    const void* before = g.get(master);
    acquisition().observations_per_period = 12;
    const void* after = g.get(master);
    if (g.gamma)
      EXPECT_NE(after, before) << g.name;
    else
      EXPECT_EQ(after, before) << g.name;
  }
  // A new address alone would not prove that the right count was used, so the gamma objects are
  // also asked for it: built after the change to 12, they must carry nobs 12.
  MasterObj master;
  acquisition().observations_per_period = 12;
  EXPECT_EQ(master.spectrum_object<GammaInhomogeneousSpectrumED>().nobs, 12u);
  EXPECT_EQ(master.spectrum_object<GammaPeriodicSpectrum>().nobs, 12u);
  EXPECT_EQ(master.FID_object<GammaInhomogeneousFID>().nobs, 12u);
  EXPECT_EQ(master.FID_object<GammaPeriodicFID>().nobs, 12u);
}

// A getter has to construct the new object before it touches the slot or the tag; otherwise a
// throwing constructor would leave the cache with a lost prototype or a tag that points to the
// wrong slot.
TEST(CalculatorCaches, FailingConstructorLeavesTheCache) {
  StateGuard guard;
  MasterObj master;
  acquisition().observations_per_period = 4;
  // Each cache gets a gamma object first and another class second, so the tag rests on a slot that
  // the failing calls do not ask for. A tag moved too early would then show.
  const void* gamma_spectrum = &master.spectrum_object<GammaInhomogeneousSpectrum>();
  const void* periodic = &master.spectrum_object<PeriodicSpectrum>();
  const void* gamma_fid = &master.FID_object<GammaInhomogeneousFID>();
  const void* static_fid = &master.FID_object<StaticFID_H>();
  acquisition().observations_per_period = 0;
  // The first and third cases would replace an object that is already held, the second would fill
  // an empty slot. The two spectrum classes share one message; the FID class names itself in its
  // own.
  const struct {
    const char* name;
    std::function<void()> get;
    const char* message;
  } cases[] = {
      {"spectrum", [&] { master.spectrum_object<GammaInhomogeneousSpectrum>(); },
       "Attempt to initial Gamma object with observations <=0!"},
      {"spectrum ED", [&] { master.spectrum_object<GammaInhomogeneousSpectrumED>(); },
       "Attempt to initial Gamma object with observations <=0!"},
      {"FID", [&] { master.FID_object<GammaInhomogeneousFID>(); },
       "Attempt to initial GammaInhomogeneousFID with observations <=0!"},
  };
  for (const auto& c : cases) {
    try {
      c.get();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Failed& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // Both tags are still 6, but they mean different classes: PeriodicSpectrum in the spectrum cache
  // and StaticFID_H in the FID cache.
  EXPECT_EQ(master.SpectrumObjectCache.tag(), 6);
  EXPECT_EQ(master.SpectrumObjectCache.held<GammaInhomogeneousSpectrum>(), gamma_spectrum);
  EXPECT_EQ(master.SpectrumObjectCache.held<GammaInhomogeneousSpectrumED>(), nullptr);
  EXPECT_EQ(master.SpectrumObjectCache.held<PeriodicSpectrum>(), periodic);
  EXPECT_EQ(master.FIDObjectCache.tag(), 6);
  EXPECT_EQ(master.FIDObjectCache.held<GammaInhomogeneousFID>(), gamma_fid);
  EXPECT_EQ(master.FIDObjectCache.held<StaticFID_H>(), static_fid);
}

// Besides returning a prototype, an FID getter points active_detect at either detect_op or
// no_detect. The choice depends on ED_matched and on the class.
TEST(CalculatorCaches, DetectionOperatorOfTheFIDGetters) {
  StateGuard guard;
  MasterObj master;
  acquisition().observations_per_period = 4;
  const struct {
    const char* name;
    std::function<void()> get;
    // True for the classes that switch to no_detect when ED_matched is set; the other two keep
    // detect_op in both settings.
    bool sigma0_alone;
  } cases[] = {
      {"StaticFID_H", [&] { master.FID_object<StaticFID_H>(); }, true},
      {"InhomogeneousFID", [&] { master.FID_object<InhomogeneousFID>(); }, true},
      {"GammaInhomogeneousFID", [&] { master.FID_object<GammaInhomogeneousFID>(); }, true},
      {"GammaPeriodicFID", [&] { master.FID_object<GammaPeriodicFID>(); }, true},
      {"PeriodicFID", [&] { master.FID_object<PeriodicFID>(); }, false},
      {"StaticFID_U", [&] { master.FID_object<StaticFID_U>(); }, false},
  };
  for (const bool matched : {false, true}) {
    acquisition().ED_matched = matched;
    for (const auto& c : cases) {
      // Cleared before each call so that a pointer left by the previous getter cannot pass for the
      // result of this one.
      acquisition().active_detect = nullptr;
      c.get();
      // With ED_matched false every case expects detect_op; with it true the first four expect
      // no_detect, while PeriodicFID and StaticFID_U still expect detect_op.
      EXPECT_EQ(acquisition().active_detect,
                (matched && c.sigma0_alone) ? &acquisition().no_detect : &acquisition().detect_op)
          << c.name << " ED " << matched;
    }
  }
  // the spectrum getters leave it
  acquisition().active_detect = nullptr;
  master.spectrum_object<StaticSpectrum>();
  EXPECT_EQ(acquisition().active_detect, nullptr);
}

// The getters refresh the identity factors on each call and not just when they build: from the
// second round on, both caches already hold the requested class in the selected slot, yet the new
// operators must still get their factors.
TEST(CalculatorCaches, GettersRefreshTheIdentityFactors) {
  StateGuard guard;
  const spin_system sys(2, spin("1H"));
  const SpinOpGenerator gen(sys, 0);
  MasterObj master;
  for (const int option : {0, 1, 2}) {
    option_EDmatching = option;
    // New operators in each round, so that factors computed under the previous option cannot be
    // mistaken for fresh ones.
    acquisition().current_sigma = BlockedOperator(gen, operator_spec(0, 'z'));
    acquisition().detect_op = BlockedOperator(gen, operator_spec(1, 'x'));
    master.FID_object<PeriodicFID>();
    // Option 0 leaves the factors empty; 1 and 2 both give one entry for each matrix element.
    const std::size_t expected = option ? acquisition().current_sigma.matrix().size() : 0;
    EXPECT_EQ(acquisition().current_sigma.identity_match().size(), expected) << option;
    EXPECT_EQ(acquisition().detect_op.identity_match().size(), expected) << option;
    // Replaced once more because the FID getter has already treated current_sigma; without this
    // the spectrum getter would have nothing left to prove.
    acquisition().current_sigma = BlockedOperator(gen, operator_spec(0, 'z'));
    master.spectrum_object<PeriodicSpectrum>();
    EXPECT_EQ(acquisition().current_sigma.identity_match().size(), expected) << option;
  }
}

// The getters hand out a mutable reference to the cached prototype, so a sideband restriction set
// on it stays in the cache. This checks when such a prototype may be used again.
TEST(CalculatorCaches, UnsetSidebandDropsARestrictedPrototype) {
  StateGuard guard;
  MasterObj master;
  acquisition().observations_per_period = 8;
  PeriodicSpectrum& periodic = master.spectrum_object<PeriodicSpectrum>();
  periodic.set_sideband(2);
  // While a sideband is selected globally, the restricted prototype is returned unchanged.
  sideband = 2;
  EXPECT_EQ(&master.spectrum_object<PeriodicSpectrum>(), &periodic);
  // -10000 is the value that counts as unset. Class, slot and observation count are as before, so
  // the restriction alone causes the rebuild.
  sideband = -10000;
  PeriodicSpectrum& plain = master.spectrum_object<PeriodicSpectrum>();
  EXPECT_NE(&plain, &periodic);
  EXPECT_FALSE(plain.sideband_restricted);

  InhomogeneousSpectrum& inhomogeneous = master.spectrum_object<InhomogeneousSpectrum>();
  // Here the global sideband is still unset, so the very next request drops the restriction. A
  // negative sideband such as -1 is an ordinary one and must not be confused with the unset value.
  inhomogeneous.set_sideband(-1);
  EXPECT_TRUE(inhomogeneous.sideband_restricted);
  InhomogeneousSpectrum& inhomogeneous_plain = master.spectrum_object<InhomogeneousSpectrum>();
  EXPECT_NE(&inhomogeneous_plain, &inhomogeneous);
  EXPECT_FALSE(inhomogeneous_plain.sideband_restricted);
}

}  // namespace CalculatorCaches_test
}  // namespace korvex
