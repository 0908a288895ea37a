// Kind texts, messages and printing of the library's exceptions.
#include "korvex/Exceptions"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "korvex/ostream_controller"
#include "stream_testing.h"

namespace korvex {
namespace exceptions_test {

using testing::printed;

// Checks what the library's exceptions report: a kind, a message with details, the shorter what()
// and the printed line made of kind and message. Table entries hold a callable that throws one
// exception, which the test catches through a base class and compares. Shown indices depend on the
// index base set for std::cerr, a state shared by the whole process, so the test that changes it
// restores it through a guard. The last test fixes the standard classes by which callers may catch
// each exception.
struct DetailCase {
  const char* name;
  std::function<void()> raise;
  const char* kind;
  const char* message;
  const char* what;
};

TEST(Exceptions, DetailMessages) {
  // Index arguments come in pairs of index and size: 3, 2, 0, 2 is element 3,0 of a 2x2 matrix,
  // and 1, 2, 3, 4, 5, 6 is element 1,3,5 of 2x4x6. Mismatch instead takes the two shapes one
  // after the other. A leading size of 0 is reported as undefined.
  const DetailCase cases[] = {
      {"index, empty object", [] { throw BadIndex("BaseList<T>()", 5, 0); }, "Bad index",
       "BaseList<T>() (requested element 5 when object is empty)", "BaseList<T>()"},
      {"index, one element", [] { throw BadIndex("ctx", 5, 1); }, "Bad index",
       "ctx (requested element 5 when object has only 1 element)", "ctx"},
      {"index, three elements", [] { throw BadIndex("ctx", 5, 3); }, "Bad index",
       "ctx (requested element 5 when object has only 3 elements)", "ctx"},
      {"index, no context", [] { throw BadIndex("", 2, 1); }, "Bad index",
       "requested element 2 when object has only 1 element", ""},
      {"matrix index", [] { throw BadIndex("ctx", 3, 2, 0, 2); }, "Bad index",
       "ctx (requested element 3,0 when matrix is 2x2)", "ctx"},
      {"matrix index, undefined", [] { throw BadIndex("ctx", 3, 0, 0, 2); }, "Bad index",
       "ctx (requested element 3,0 when matrix is undefined)", "ctx"},
      {"3-d index", [] { throw BadIndex("ctx", 1, 2, 3, 4, 5, 6); }, "Bad index",
       "ctx (requested element 1,3,5 when matrix is 2x4x6)", "ctx"},
      {"3-d index, undefined", [] { throw BadIndex("ctx", 1, 2, 3, 0, 5, 6); }, "Bad index",
       "ctx (requested element 1,3,5 when matrix is undefined)", "ctx"},
      {"matrix mismatch", [] { throw Mismatch("add", 2, 3, 3, 2); }, "Mismatch",
       "add (2x3 matrix vs. 3x2)", "add"},
      {"size mismatch", [] { throw Mismatch("ctx", 4, 5); }, "Mismatch", "ctx (4 vs. 5)", "ctx"},
      {"rank above maximum", [] { throw BadRank("ensure_rank", 5, 2); }, "Bad rank",
       "ensure_rank (rank 5 requested when maximum rank is 2)", "ensure_rank"},
      {"rank missing", [] { throw BadRank("have_rank", -1, 2); }, "Bad rank",
       "have_rank (requested rank -1 is missing)", "have_rank"},
      {"rank of undefined tensor", [] { throw BadRank("ctx", 3, -1); }, "Bad rank",
       "ctx (rank 3 requested when tensor is undefined)", "ctx"},
  };
  for (const DetailCase& c : cases) {
    try {
      c.raise();
      // Reached only if the callable returns without throwing.
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::exception& standard) {
      // what() yields just the context given by the thrower; the details in brackets appear only
      // in message().
      EXPECT_STREQ(standard.what(), c.what) << c.name;
      // The kind and message are reached by a cast across from the standard base. If the object
      // were no MatrixException, the cast would throw std::bad_cast and the test would fail.
      const auto& exc = dynamic_cast<const MatrixException&>(standard);
      EXPECT_STREQ(exc.kind(), c.kind) << c.name;
      EXPECT_STREQ(exc.message(), c.message) << c.name;
      EXPECT_EQ(printed(exc), std::string(c.kind) + ": " + c.message + "\n") << c.name;
    }
  }
}

TEST(Exceptions, IndexBaseOfErrorStreamShiftsShownIndices) {
  // Puts the controller of std::cerr back when the test ends; otherwise later index messages would
  // be shifted as well.
  const testing::ControllerGuard restore(std::cerr);
  ostream_controller one_based;
  one_based.indexbase = 1;
  set_ostream_controller(std::cerr, one_based);
  // Both exceptions are built while the base is 1, but their messages are read after it is 0
  // again. The shift must therefore be fixed at construction.
  const BadIndex list("ctx", 0, 0);
  const BadIndex matrix("ctx", 0, 2, 1, 2);
  ostream_controller zero_based;
  set_ostream_controller(std::cerr, zero_based);
  EXPECT_STREQ(list.message(), "ctx (requested element 1 when object is empty)");
  // Only the indices are shifted, 0,1 to 1,2; the 2x2 size is shown as it is.
  EXPECT_STREQ(matrix.message(), "ctx (requested element 1,2 when matrix is 2x2)");
}

struct KindCase {
  const char* name;
  std::function<void()> raise;
  // The complete output, including the line end. An empty message leaves out the colon too.
  const char* printed;
};

TEST(Exceptions, KindsAndPrinting) {
  // The kind can depend on the constructor: BadRank with text alone prints "Invalid/missing tensor
  // rank", while the one with rank numbers has the kind "Bad rank". The file and support errors
  // print as "Failed", and a null text for FileCorrupt selects its default message.
  const KindCase cases[] = {
      {"empty message", [] { throw Failed(""); }, "Failed\n"},
      {"undefined", [] { throw Undefined("trace"); }, "Undefined: trace\n"},
      {"invalid parameter", [] { throw InvalidParameter("x"); }, "Invalid parameter: x\n"},
      {"argument clash", [] { throw ArgumentClash("x"); }, "Input used as output: x\n"},
      {"bad rank", [] { throw BadRank("x"); }, "Invalid/missing tensor rank: x\n"},
      {"not square", [] { throw NotSquare("x"); }, "Matrix is not square/undefined: x\n"},
      {"bad index", [] { throw BadIndex("x"); }, "Bad index: x\n"},
      {"internal", [] { throw InternalError("x"); }, "Internal error: x\n"},
      {"mismatch", [] { throw Mismatch("x"); }, "Mismatch: x\n"},
      {"open failed", [] { throw OpenFailed("x"); }, "Failed: x\n"},
      {"unsupported", [] { throw Unsupported("x"); }, "Failed: x\n"},
      {"corrupt default", [] { throw FileCorrupt(); }, "Failed: Cannot parse file: corrupt?\n"},
      {"corrupt null", [] { throw FileCorrupt(nullptr); },
       "Failed: Cannot parse file: corrupt?\n"},
      {"complex read default", [] { throw NoComplexRead(); },
       "Failed: Can't read complex matrix into non-complex\n"},
  };
  for (const KindCase& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const MatrixException& exc) {
      EXPECT_EQ(printed(exc), c.printed) << c.name;
    }
  }
}

TEST(Exceptions, StandardBases) {
  // EXPECT_THROW also accepts classes derived from the one named, so these lines test base classes
  // and not exact types.
  EXPECT_THROW(throw Failed("f"), std::runtime_error);
  EXPECT_THROW(throw FileCorrupt(), std::runtime_error);
  // Since FileCorrupt is a Failed as well, a handler for it has to stand before one for Failed.
  EXPECT_THROW(throw FileCorrupt(), Failed);
  EXPECT_THROW(throw InvalidParameter("i"), std::invalid_argument);
  EXPECT_THROW(throw ArgumentClash("a"), std::invalid_argument);
  EXPECT_THROW(throw BadRank("r"), std::invalid_argument);
  EXPECT_THROW(throw Undefined("u"), std::domain_error);
  EXPECT_THROW(throw Mismatch("m"), std::domain_error);
  EXPECT_THROW(throw NotSquare("n"), std::domain_error);
  EXPECT_THROW(throw BadIndex("b"), std::out_of_range);
  // invalid_argument, domain_error and out_of_range derive from logic_error too, so a handler for
  // logic_error catches those exceptions along with this one.
  EXPECT_THROW(throw InternalError("e"), std::logic_error);
}

}  // namespace exceptions_test
}  // namespace korvex
