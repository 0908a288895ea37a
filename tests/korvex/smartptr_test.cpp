// Ownership, cloning and release rules of korvex::smartptr.
#include "korvex/smartptr"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvex/Exceptions"

namespace korvex {
namespace smartptr_test {

// Counts the clones made and the objects deleted, so every test can check that each
// object is deleted exactly once and references never delete.
struct Tally {
  int clones = 0;
  int deletions = 0;
};

// Clones are counted in the copy constructor and deletions in the virtual destructor, so stack
// objects count as well when they go out of scope. Tests therefore read the tally while their
// stack circles still live. The tally is held by reference and must be declared before the shapes
// that use it.
class Shape {
 public:
  explicit Shape(Tally& tally) : tally_(tally) {}
  virtual ~Shape() { ++tally_.deletions; }
  virtual Shape* clone() const = 0;
  virtual std::string name() const = 0;

 protected:
  Shape(const Shape& source) : tally_(source.tally_) { ++tally_.clones; }

 private:
  Tally& tally_;
};

// clone() goes through the implicit copy constructor, which calls the counting one of Shape; the
// copy shares the source's tally.
class Circle : public Shape {
 public:
  Circle(Tally& tally, double radius) : Shape(tally), radius(radius) {}
  Circle* clone() const override { return new Circle(*this); }
  std::string name() const override { return "circle"; }
  double radius;
};

TEST(smartptr, TwoMachineWords) { EXPECT_EQ(sizeof(smartptr<Shape>), 2 * sizeof(void*)); }

TEST(smartptr, DefaultIsNullReference) {
  const smartptr<Shape> empty;
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_TRUE(!empty);
  const smartptr<Shape> copy(empty);
  EXPECT_EQ(copy.get(), nullptr);
}

TEST(smartptr, NullDereferenceThrows) {
  struct Case {
    const char* name;
    smartptr<Shape> pointer;
  };
  // A null pointer can be reached as a default, an owner or a reference, and each must throw on
  // access instead of calling through null.
  Case cases[] = {{"default", smartptr<Shape>()},
                  {"null owner", smartptr<Shape>(nullptr)},
                  {"null reference", smartptr<Shape>(nullptr, mxflag::nondynamic)}};
  for (Case& c : cases) {
    try {
      c.pointer->name();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.message(), "smartptr: attempt to dereference null pointer") << c.name;
    }
    EXPECT_THROW(*c.pointer, Failed) << c.name;
    EXPECT_THROW(c.pointer.validate(), Failed) << c.name;
    EXPECT_EQ(c.pointer.get(), nullptr) << c.name;
  }
}

TEST(smartptr, OwnerDeletesOnceReferenceNever) {
  Tally tally;
  Circle referenced(tally, 2.0);
  {
    smartptr<Shape> owner(new Circle(tally, 1.0));
    smartptr<Shape> ref(&referenced, mxflag::nondynamic);
    EXPECT_EQ(owner->name(), "circle");
    // Comparing addresses shows that dereferencing yields the referenced object itself, not a
    // copy.
    EXPECT_EQ(&*ref, &referenced);
  }
  // Only the owner's circle counts here; a reference that deleted would make this 2 and free a
  // stack object.
  EXPECT_EQ(tally.deletions, 1);
  EXPECT_EQ(tally.clones, 0);
}

TEST(smartptr, StorageFlagsOtherThanNondynamicOwn) {
  // The bare 1 shows that a flag needs no name to mean ownership.
  const int flags[] = {mxflag::temporary, mxflag::normal, 1};
  for (int flag : flags) {
    Tally tally;
    { smartptr<Shape> owner(new Circle(tally, 1.0), flag); }
    EXPECT_EQ(tally.deletions, 1) << "flag " << flag;
  }
}

TEST(smartptr, CopyOfNullOwnerIsNullOwnerWithoutClone) {
  Tally tally;
  smartptr<Shape> null_owner(nullptr);
  smartptr<Shape> copy(null_owner);
  EXPECT_EQ(copy.get(), nullptr);
  EXPECT_EQ(tally.clones, 0);
  // Still an owner: an object it is reset to is deleted with it.
  copy.reset(new Circle(tally, 1.0));
  // This deletes the circle only if the copy took over ownership from the null source; as a
  // reference it would leave the count at 0.
  copy.clear();
  EXPECT_EQ(tally.deletions, 1);
}

TEST(smartptr, CopyOfReferenceSharesObject) {
  Tally tally;
  Circle circle(tally, 3.0);
  {
    smartptr<Shape> ref(&circle, mxflag::nondynamic);
    smartptr<Shape> second(ref);
    EXPECT_EQ(second.get(), &circle);
    // For a reference, clone_pointer() hands back the same address, and the clone count below
    // stays 0.
    EXPECT_EQ(second.clone_pointer(), &circle);
  }
  EXPECT_EQ(tally.clones, 0);
  EXPECT_EQ(tally.deletions, 0);
}

TEST(smartptr, CopyOfOwnerIsIndependentClone) {
  Tally tally;
  // The source sits on the heap so that it can be destroyed before its copy.
  auto source = std::make_unique<smartptr<Shape>>(new Circle(tally, 4.0));
  Shape* original = source->get();
  smartptr<Shape> copy(*source);
  ASSERT_NE(copy.get(), original);
  EXPECT_EQ(tally.clones, 1);
  auto* circle = dynamic_cast<Circle*>(copy.get());
  ASSERT_NE(circle, nullptr) << "the clone keeps the dynamic type";
  // Were the object shared, the radius read below would touch freed memory.
  source.reset();
  EXPECT_EQ(tally.deletions, 1);
  EXPECT_EQ(circle->radius, 4.0) << "the copy outlives the source's object";
  copy.clear();
  EXPECT_EQ(tally.deletions, 2);
}

TEST(smartptr, ResetReleasesOwnedObjectOnly) {
  Tally tally;
  Circle kept(tally, 1.0);
  smartptr<Shape> ref(&kept, mxflag::nondynamic);
  ref.reset(new Circle(tally, 2.0));
  EXPECT_EQ(tally.deletions, 0) << "reset of a reference deletes nothing";
  Shape* taken = ref.get();
  ref.reset(new Circle(tally, 3.0));
  EXPECT_EQ(tally.deletions, 1) << "reset of an owner deletes the old object";
  // The new circle was allocated while the old one still lived, so the two addresses must differ.
  EXPECT_NE(ref.get(), taken);
  ref.reset(ref.get());
  EXPECT_EQ(tally.deletions, 1) << "resetting to the object held keeps it";
  // The owner turns back into a reference: its circle is deleted, and kept is left to the stack.
  ref.reset(&kept, mxflag::nondynamic);
  EXPECT_EQ(tally.deletions, 2);
  EXPECT_EQ(ref.get(), &kept);
}

TEST(smartptr, ClearOwnerDeletesAndLeavesNull) {
  Tally tally;
  smartptr<Shape> owner(new Circle(tally, 1.0));
  owner.clear();
  EXPECT_EQ(tally.deletions, 1);
  EXPECT_EQ(owner.get(), nullptr);
  EXPECT_TRUE(!owner);
  EXPECT_THROW(owner->name(), Failed);
  // A second clear finds null and must not delete again.
  owner.clear();
  EXPECT_EQ(tally.deletions, 1);
}

TEST(smartptr, CopyAssignmentReleasesThenHoldsCopy) {
  struct Case {
    const char* name;
    bool target_owns;
    bool source_owns;
    int clones;
    int deletions;  // once both smartptrs are gone
  };
  // For owner = owner, the target's old circle goes at the assignment, then the clone and the
  // source's circle at scope end: 3 deletions. For reference = owner nothing goes at the
  // assignment, which leaves 2.
  const Case cases[] = {
      {"owner = owner", true, true, 1, 3},
      {"owner = reference", true, false, 0, 1},
      {"reference = owner", false, true, 1, 2},
      {"reference = reference", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    Tally tally;
    // Both stack circles outlive the inner block, so their own destruction is not in the counts
    // checked after it.
    Circle target_object(tally, 1.0);
    Circle source_object(tally, 2.0);
    {
      smartptr<Shape> target;
      if (c.target_owns)
        target.reset(new Circle(tally, 1.0));
      else
        target.reset(&target_object, mxflag::nondynamic);
      smartptr<Shape> source;
      if (c.source_owns)
        source.reset(new Circle(tally, 2.0));
      else
        source.reset(&source_object, mxflag::nondynamic);
      target = source;
      EXPECT_EQ(tally.deletions, c.target_owns ? 1 : 0) << c.name;
      // The two share an object exactly when the source is a reference; an owning source is
      // cloned.
      EXPECT_EQ(target.get() == source.get(), !c.source_owns) << c.name;
      EXPECT_EQ(dynamic_cast<Circle&>(*target).radius, 2.0) << c.name;
    }
    EXPECT_EQ(tally.clones, c.clones) << c.name;
    EXPECT_EQ(tally.deletions, c.deletions) << c.name;
  }
}

TEST(smartptr, SelfAssignmentKeepsAnEqualObject) {
  Tally tally;
  {
    smartptr<Shape> owner(new Circle(tally, 5.0));
    smartptr<Shape>& alias = owner;
    // The clone has to be made before the old object is deleted, or it would copy from freed
    // memory. The owner ends with an equal object, not the same one.
    owner = alias;
    EXPECT_EQ(tally.deletions, 1);
    EXPECT_EQ(dynamic_cast<Circle&>(*owner).radius, 5.0);
  }
  EXPECT_EQ(tally.clones, 1);
  EXPECT_EQ(tally.deletions, 2);
}

}  // namespace smartptr_test
}  // namespace korvex
