// Cells and structures written and read through composites: field-name tables, deferred
// items (copies of arrays, lists of lists and blocked matrices), nesting, the item checks
// and warnings, and the close in every state.
#include "korvex/matlab_composite"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "korvex/BlockedMatrix"
#include "korvex/ExplicitList"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matlab5WriteStore"
#include "korvex/Matrix"
#include "korvex/MultiHolder"
#include "korvex/MultiMatrix"
#include "korvex/complex"
#include "korvex/matlab_cell_writers"
#include "korvex/matlab_multi_readers"
#include "korvex/matlab_multi_writers"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_composite_test {

using composite = matlab_controller::composite;
using testing::Bytes;
using testing::hex;
using testing::message_of;
using testing::stderr_of;

// Writes cells and structures through matlab_controller::composite, then compares the file with
// images built by le, slot and structure, or reads it back through another composite. With a
// declared size the items go into the file as they are added. A structure of unknown size holds
// its items back until the close, because its table of names comes before the values. Many tests
// leave the closing to the destructor, so the inner scopes matter: a composite has to end before
// its controller closes and before the file is examined.
const Bytes le(false);

std::string doubles(std::initializer_list<double> v) { return Bytes::pack<double>(false, v); }

// Pads the name with zero bytes to the width of one table entry; the default of 32 leaves room for
// 31 characters and a terminating zero.
std::string slot(const std::string& name, std::size_t width = 32) {
  std::string s = name;
  s.resize(width, '\0');
  return s;
}

// The structure array of a top-level structure: field-name length 32, the names, the values.
std::string structure(const char* name, const std::string& names, const std::string& values) {
  // The values are whole arrays with empty names, since a field's name is kept only in the table
  // in front of them.
  return le.array(
      2, false, {1, 1}, name,
      le.small_element(5, le.values<std::int32_t>({32})) + le.element(1, names) + values);
}

Matrix<complex> sample_complex() {
  Matrix<complex> m(1, 2);
  m(0, 0) = complex(1, 2);
  m(0, 1) = complex(3, -4);
  return m;
}

// The warning tests compare the whole text on stderr, so a second, unexpected warning would fail
// them too.
const std::string warning_prefix = "Warning: matlab_controller::composite: ";

class MatlabComposite : public testing::MatlabFiles {
 protected:
  // Drops the 128-byte file header, so offsets into the result count from the first array's tag.
  std::string body(const char* name) { return bytes(name).substr(128); }
};

TEST_F(MatlabComposite, StructOfUnknownSizeIsWrittenWholeAtClose) {
  {
    matlab_controller out(stem("s").c_str(), 5);
    composite s(out, "result", matlab_controller::STRUCT);
    // A structure of unknown size cannot be closed until it has at least one item.
    EXPECT_FALSE(s.can_close());
    s.write(sample_complex(), "data");
    EXPECT_TRUE(s.can_close());
    s.write(ExplicitList<1, double>(2000.0), "sw");
    // The 56 bytes are the tag (8), flags (16), dimensions (16) and the name "result" with its tag
    // and padding (16). The last 8 hold the field-name length; table and values are still missing.
    EXPECT_EQ(out.tell(), 128 + 56 + 8) << "nothing but the header until the close";
    s.close();
  }
  const std::string values =
      le.array(6, true, {1, 2}, "",
               le.element(9, doubles({1, 3})) + le.element(9, doubles({2, -4}))) +
      le.array(6, false, {1, 1}, "", le.element(9, doubles({2000})));
  EXPECT_EQ(hex(body("s")), hex(structure("result", slot("data") + slot("sw"), values)));
  EXPECT_EQ(hex(body("s").substr(56, 16)), "05 00 04 00 20 00 00 00 01 00 00 00 40 00 00 00")
      << "field-name length 32, then two 32-byte slots";

  matlab_controller in(stem("s").c_str());
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  EXPECT_EQ(h.kind, matlab_controller::STRUCT);
  composite r(in);
  EXPECT_EQ(r.declared(), 2u);
  // The search moves forward past "data" and stops at "sw" without reading it, so the following
  // read still gets the value.
  ASSERT_TRUE(r.find(h, "sw"));
  EXPECT_STREQ(h.name, "sw");
  Matrix<double> sw;
  r.read(sw);
  EXPECT_EQ(sw(0, 0), 2000);
  EXPECT_FALSE(r.find(h, "data")) << "only the remaining items are searched";
  EXPECT_EQ(message_of([&] { r.read(sw); }),
            "matlab_controller::composite::read: object is exhausted");
}

TEST_F(MatlabComposite, StructOfUnknownSizeWithoutItems) {
  matlab_controller out(stem("e").c_str(), 5);
  // Held by pointer so that the destructor can be run by itself while stderr is captured.
  auto s = std::make_unique<composite>(out, "empty", matlab_controller::STRUCT);
  // The refused close leaves the composite open, so an item could still be added afterwards.
  EXPECT_EQ(message_of([&] { s->close(); }), "matlab_controller::composite: nothing to write!");
  EXPECT_TRUE(s->isopen());
  EXPECT_FALSE(s->can_close());
  // The destructor meets the same failure but reports it as a warning, since it must not throw.
  const std::string err = stderr_of([&] { s.reset(); });
  EXPECT_EQ(err, warning_prefix +
                     "failed to close composite object: matlab_controller::composite: nothing to "
                     "write!\n");
  {
    // A further object after the failed one shows that the destructor left the file in a state
    // that can be continued.
    composite c(out, "second", matlab_controller::CELL, 1L);
    c.write(ExplicitList<1, double>(1.0));
  }
  out.close();
  // The destructor completed the first as a structure without fields.
  EXPECT_EQ(hex(body("e")),
            hex(structure("empty", "", "") +
                le.array(1, false, {1, 1}, "second",
                         le.array(6, false, {1, 1}, "", le.element(9, doubles({1}))))));
  // The structure without fields must also open for reading: it declares 0 items and has nothing
  // to peek at.
  matlab_controller in(stem("e").c_str());
  composite r(in);
  EXPECT_EQ(r.declared(), 0u);
  matlab_controller::header h;
  EXPECT_FALSE(r.peek(h));
}

TEST_F(MatlabComposite, DeclaredStructFillsItsNameSlots) {
  matlab_controller out(stem("d").c_str(), 5);
  {
    // The count reserves a table of two slots at once, and each write fills the next slot before
    // its value follows.
    composite s(out, "", matlab_controller::STRUCT, 2L);
    s.write(ExplicitList<1, double>(1.0), "a");
    s.write("txt", "bb");
    // Both slots are taken, so a third item is refused. The byte comparison further down also
    // shows that the refused writes left nothing in the file.
    EXPECT_EQ(message_of([&] { s.write(ExplicitList<1, double>(3.0), "c"); }),
              "matlab_controller::composite: more writes than expected");
    EXPECT_THROW(s.write(ExplicitList<1, double>(3.0), "c"), Failed);
  }
  out.close();
  // Text is stored with its terminating zero and two bytes per character, so "txt" becomes a 1 x 4
  // array of 8 bytes.
  const std::string values =
      le.array(6, false, {1, 1}, "", le.element(9, doubles({1}))) +
      le.array(4, false, {1, 4}, "", le.element(4, std::string("t\0x\0t\0\0\0", 8)));
  EXPECT_EQ(hex(body("d")), hex(structure("", slot("a") + slot("bb"), values)))
      << "no name written outside the table";
}

TEST_F(MatlabComposite, RelaxedCountOnlyWarnsOnMoreWrites) {
  matlab_controller out(stem("r").c_str(), 5);
  composite s(out, "", matlab_controller::STRUCT, 1L, composite::relaxed_count);
  s.write(ExplicitList<1, double>(1.0), "a");
  // The header (128), the array up to its empty name (48), the field-name length (8), the tag of
  // the names (8) and one slot (32) add up to 224, so the only slot starts at 192.
  const long table_end = 128 + 48 + 8 + 8 + 32;
  const std::string err = stderr_of([&] { s.write(ExplicitList<1, double>(2.0), "b"); });
  EXPECT_EQ(err, warning_prefix + "more writes than expected\n");
  s.close();
  out.close();
  // The table has room for one name, and the extra item must not have overwritten it.
  EXPECT_EQ(bytes("r").substr(table_end - 32, 32), slot("a"));
}

TEST_F(MatlabComposite, FewerItemsThanDeclaredWarnAtCloseAndTheSizeIsFixed) {
  // Both modes accept the short count and repair the size; they differ only in whether the close
  // warns.
  for (const composite::relaxation relaxed : {composite::strict, composite::relaxed_checks}) {
    std::string err;
    {
      matlab_controller out(stem("f").c_str(), 5);
      composite s(out, "few", matlab_controller::STRUCT, 3L, relaxed);
      s.write(ExplicitList<1, double>(1.0), "a");
      s.write(ExplicitList<1, double>(2.0), "b");
      err = stderr_of([&] { s.close(); });
    }
    // strict converts to false here, so it is the mode that has to give the warning.
    EXPECT_EQ(err, relaxed ? ""
                           : warning_prefix +
                                 "items written doesn't match original declaration (file is likely "
                                 "to be corrupt)\n");
    const std::string all = body("f");
    // The tag's byte count was written for an unfinished structure, so the close has to set it to
    // the true length. It excludes the 8-byte tag itself, hence size() - 8.
    std::int32_t count;
    std::memcpy(&count, all.data() + 4, 4);
    EXPECT_EQ(static_cast<std::size_t>(count), all.size() - 8);
    // The table starts after the tag (8), flags (16), dimensions (16), short name (8), field-name
    // length (8) and the tag of the names (8), at offset 64. Its 96 bytes are the three declared
    // slots.
    EXPECT_EQ(all.substr(8 + 16 + 16 + 8 + 8 + 8, 96), slot("a") + slot("b") + slot(""))
        << "the unused slot stays zero";
  }
}

TEST_F(MatlabComposite, ItemNames) {
  matlab_controller out(stem("n").c_str(), 5);
  composite s(out, "", matlab_controller::STRUCT);
  // The longest name allowed: with its terminating zero it fills a 32-byte slot exactly.
  const std::string longest(31, 'n');
  s.write(ExplicitList<1, double>(1.0), longest.c_str());
  EXPECT_EQ(
      message_of([&] { s.write(ExplicitList<1, double>(1.0), std::string(32, 'n').c_str()); }),
      "matlab_controller::composite: struct names must be less 32 characters");
  // An omitted name and an empty one are refused alike, because a field could not be found without
  // a name. The refused items are not kept, and the structure still closes normally.
  EXPECT_EQ(message_of([&] { s.write(ExplicitList<1, double>(1.0)); }),
            "matlab_controller::composite: item name must be given for struct save");
  EXPECT_EQ(message_of([&] { s.write(ExplicitList<1, double>(1.0), ""); }),
            "matlab_controller::composite: item name must be given for struct save");
  s.close();
  out.close();
  matlab_controller in(stem("n").c_str());
  composite r(in);
  matlab_controller::header h;
  ASSERT_TRUE(r.peek(h));
  EXPECT_EQ(std::string(h.name), longest);
}

TEST_F(MatlabComposite, CellItemNamesWarnAndAreKept) {
  std::string err;
  matlab_controller out(stem("c").c_str(), 5);
  {
    composite c(out, "cell", matlab_controller::CELL, 2L);
    // Despite the wording of the warning the name is written into the item's own array, as the
    // expected bytes below show.
    err = stderr_of([&] { c.write(ExplicitList<1, double>(1.0), "named"); });
    c.write(ExplicitList<1, double>(2.0));
  }
  EXPECT_EQ(err, warning_prefix + "item name is ignored for cell save\n");
  {
    composite c(out, "quiet", matlab_controller::CELL, 1L, composite::relaxed_checks);
    err = stderr_of([&] { c.write(ExplicitList<1, double>(3.0), "named"); });
  }
  EXPECT_EQ(err, "");
  out.close();
  const std::string first =
      le.array(1, false, {1, 2}, "cell",
               le.array(6, false, {1, 1}, "named", le.element(9, doubles({1}))) +
                   le.array(6, false, {1, 1}, "", le.element(9, doubles({2}))));
  // The second cell follows in the same file, so only the length of the first one is compared.
  EXPECT_EQ(hex(body("c").substr(0, first.size())), hex(first));
}

TEST_F(MatlabComposite, CellOfUnknownSizeShowsItsItems) {
  {
    matlab_controller out(stem("u").c_str(), 5);
    // The number of items is known only at the close, yet the dimensions in front of them must
    // read 1 x 2 in the finished file.
    composite c(out, "u", matlab_controller::CELL);
    c.write(ExplicitList<1, double>(1.0));
    c.write(ExplicitList<1, double>(2.0));
  }
  const std::string items = le.array(6, false, {1, 1}, "", le.element(9, doubles({1}))) +
                            le.array(6, false, {1, 1}, "", le.element(9, doubles({2})));
  EXPECT_EQ(hex(body("u")), hex(le.array(1, false, {1, 2}, "u", items)));
  matlab_controller in(stem("u").c_str());
  List<Matrix<double>> back;
  in.read(back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1](0, 0), 2);
}

TEST_F(MatlabComposite, CellWithDimensions) {
  {
    matlab_controller out(stem("g").c_str(), 5);
    composite c(out, "g", matlab_controller::CELL, ExplicitList<2, std::size_t>(2, 1));
    // The declared count is the product of the dimensions, 2 * 1 = 2.
    EXPECT_EQ(c.declared(), 2u);
    c.write(ExplicitList<1, double>(1.0));
    c.write(ExplicitList<1, double>(2.0));
  }
  matlab_controller in(stem("g").c_str());
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  ASSERT_EQ(h.dimensions.size(), 2u);
  EXPECT_EQ(h.dimensions[0], 2u);
  // The given 2 x 1 shape is kept and not turned into the 1 x 2 row that a plain count would give.
  EXPECT_EQ(h.dimensions[1], 1u);
}

TEST_F(MatlabComposite, IntrudingWritesWarn) {
  matlab_controller out(stem("i").c_str(), 5);
  std::string err;
  {
    composite c(out, "c", matlab_controller::CELL, 2L);
    c.write(ExplicitList<1, double>(1.0));
    // Writing straight to the controller while the cell is open puts a foreign array between its
    // items. The composite notices this at its next write, not at once.
    out.write(ExplicitList<1, double>(9.0), "intruder");
    err = stderr_of([&] { c.write(ExplicitList<1, double>(2.0)); });
  }
  EXPECT_EQ(err, warning_prefix + "intruding write?  File is likely to be corrupted\n");
  {
    composite s(out, "s", matlab_controller::STRUCT);
    s.write(ExplicitList<1, double>(1.0), "a");
    out.write(ExplicitList<1, double>(9.0), "intruder");
    // A structure of unknown size also has to look for foreign writes when it closes, because it
    // puts out its held items only then.
    err = stderr_of([&] { s.close(); });
  }
  EXPECT_EQ(err, warning_prefix + "intruding write?  File is likely to be corrupted\n");
  {
    // relaxed_checks turns off the warning only; the foreign array still ends up inside the cell.
    composite c(out, "quiet", matlab_controller::CELL, 2L, composite::relaxed_checks);
    c.write(ExplicitList<1, double>(1.0));
    out.write(ExplicitList<1, double>(9.0), "intruder");
    err = stderr_of([&] { c.write(ExplicitList<1, double>(2.0)); });
  }
  EXPECT_EQ(err, "");
}

TEST_F(MatlabComposite, NestedObjects) {
  std::string err;
  {
    matlab_controller out(stem("nest").c_str(), 5);
    err = stderr_of([&] {
      // The whole nest is built and destroyed inside the capture, so warnings given by the closing
      // destructors are caught as well.
      composite top(out, "top", matlab_controller::STRUCT, 3L);
      top.write(ExplicitList<1, double>(1.0), "first");
      {
        // A composite made from another one counts as one of its parent's items: "first", "cells"
        // and "last" make up the three declared here.
        composite cell(top, "cells", matlab_controller::CELL, 2L);
        cell.write(ExplicitList<1, double>(2.0));
        {
          // The parent is a cell, so the inner structure needs no name and nullptr is accepted.
          composite inner(cell, nullptr, matlab_controller::STRUCT, 1L);
          inner.write("deep", "text");
        }
      }
      // The scope above has closed the nested objects by now; the parent can go on only when its
      // child is complete.
      top.write(ExplicitList<1, double>(4.0), "last");
    });
    EXPECT_EQ(message_of([&] {
                // A parent of unknown size holds its items back until the close, so there is no
                // place in the file yet for a child that writes directly.
                composite open(out, "open", matlab_controller::STRUCT);
                composite bad(open, "x", matlab_controller::CELL);
              }),
              "matlab_controller::composite: cannot create composite object inside struct of "
              "unknown size");
  }
  EXPECT_EQ(err, "") << "nested objects are no intruders";
  matlab_controller in(stem("nest").c_str());
  composite top(in);
  matlab_controller::header h;
  ASSERT_TRUE(top.find(h, "cells"));
  EXPECT_EQ(h.kind, matlab_controller::CELL);
  {
    // Constructing from the parent enters the item found by the search; the parent stands still
    // until this composite is closed.
    composite cell(top);
    EXPECT_EQ(cell.declared(), 2u);
    // Steps over the numeric item without reading it, which brings the nested structure to the
    // front.
    ASSERT_TRUE(cell.next());
    composite inner(cell);
    ASSERT_TRUE(inner.peek(h));
    EXPECT_STREQ(h.name, "text");
    List<char> text;
    inner.read(text);
    // The terminating zero is stored with the text and read back with it, so the list can be
    // compared as a C string.
    EXPECT_STREQ(text.vector(), "deep");
  }
  // Leaving the scope closed both inner composites, and the parent continues behind the cell.
  ASSERT_TRUE(top.peek(h));
  EXPECT_STREQ(h.name, "last");
  Matrix<double> last;
  top.read(last);
  EXPECT_EQ(last(0, 0), 4);
}

TEST_F(MatlabComposite, ClosingAReadingCompositeSkipsTheRest) {
  {
    matlab_controller out(stem("skip").c_str(), 5);
    {
      composite c(out, "c", matlab_controller::CELL, 3L);
      for (double v : {1.0, 2.0, 3.0}) c.write(ExplicitList<1, double>(v));
    }
    out.write(ExplicitList<1, double>(9.0), "after");
  }
  matlab_controller in(stem("skip").c_str());
  {
    // Only one of the three items is read. The destructor has to move the file past the other two,
    // or the next peek would land inside the cell.
    composite c(in);
    Matrix<double> first;
    c.read(first);
    EXPECT_EQ(first(0, 0), 1);
  }
  matlab_controller::header h;
  ASSERT_TRUE(in.peek(h));
  EXPECT_STREQ(h.name, "after");
  // Opening a composite needs a cell or a structure as the next object; "after" is a plain array.
  EXPECT_EQ(message_of([&] { composite numeric(in); }),
            "matlab_controller::composite: item is not a composite object");
}

TEST_F(MatlabComposite, NonStandardFieldNameLength) {
  const std::string values = le.array(6, false, {1, 1}, "", le.element(9, doubles({1}))) +
                             le.array(6, false, {1, 1}, "", le.element(9, doubles({2})));
  // The file is assembled by hand because the writer uses 32-byte slots and could not produce this
  // width.
  put("long",
      le.header() +
          le.array(2, false, {1, 1}, "s",
                   le.small_element(5, le.values<std::int32_t>({64})) +
                       le.element(1, slot("alpha", 64) + slot(std::string(40, 'b'), 64)) + values));
  matlab_controller in(stem("long").c_str());
  std::string err;
  // Kept outside the lambda so that the composite survives the capture and can be read from
  // afterwards.
  std::unique_ptr<composite> r;
  err = stderr_of([&] { r = std::make_unique<composite>(in); });
  // Slots of any width are valid (MATLAB writes 32 or 64, SciPy its longest name plus 1).
  EXPECT_EQ(err, "");
  // The count comes from the table: 128 bytes divided into slots of 64 give two fields.
  EXPECT_EQ(r->declared(), 2u);
  matlab_controller::header h;
  ASSERT_TRUE(r->peek(h));
  EXPECT_STREQ(h.name, "alpha");
  // Stepping over "alpha" has to advance the name and the value together, so that the second name
  // is matched with the value 2.
  ASSERT_TRUE(r->next());
  ASSERT_TRUE(r->peek(h));
  EXPECT_EQ(std::string(h.name), std::string(31, 'b')) << "at most 31 characters kept";
  Matrix<double> v;
  r->read(v);
  EXPECT_EQ(v(0, 0), 2);
  // A width of 0 gives no way to divide the table into names, so the file is rejected as corrupt.
  put("zero", le.header() + le.array(2, false, {1, 1}, "s",
                                     le.small_element(5, le.values<std::int32_t>({0})) +
                                         le.element(1, "") + values));
  matlab_controller zero(stem("zero").c_str());
  EXPECT_THROW(composite bad(zero), FileCorrupt);
}

TEST_F(MatlabComposite, WritingRefusals) {
  matlab_controller out(stem("w").c_str(), 5);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* message;
  };
  // A count of 0, a negative count and a zero among the dimensions all leave no items to declare.
  // Each is refused in the constructor, before an array header reaches the file.
  const Case cases[] = {
      {"numeric kind", [&] { composite c(out, "x", matlab_controller::NUMERIC); },
       "matlab_controller::composite: type must be CELL or STRUCT"},
      {"count 0", [&] { composite c(out, "x", matlab_controller::CELL, 0L); },
       "matlab_controller::composite"},
      {"negative count", [&] { composite c(out, "x", matlab_controller::STRUCT, -1L); },
       "matlab_controller::composite"},
      {"zero dimension",
       [&] { composite c(out, "x", matlab_controller::CELL, ExplicitList<2, std::size_t>(2, 0)); },
       "matlab_controller::composite"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.make), c.message) << c.name;
  out.close();
  EXPECT_EQ(bytes("w").size(), 128u) << "refused before anything is written";
  matlab_controller v4(stem("v4").c_str(), 4);
  EXPECT_EQ(message_of([&] { composite c(v4, "x", matlab_controller::CELL, 1L); }),
            "matlab_controller::composite: composite objects need a V5 file");
  v4.close();
  // A version 4 file has no header of its own, so after the refusal its length is 0 and not 128.
  EXPECT_EQ(bytes("v4").size(), 0u);
}

TEST_F(MatlabComposite, ClosedCompositesRefuseItemsAndDestructorsNeverThrow) {
  matlab_controller out(stem("x").c_str(), 5);
  composite c(out, "c", matlab_controller::CELL, 1L);
  c.write(ExplicitList<1, double>(1.0));
  c.close();
  // A second close has no effect, so closing explicitly does not clash with the destructor's own
  // close.
  c.close();
  EXPECT_EQ(message_of([&] { c.write(ExplicitList<1, double>(1.0)); }),
            "matlab_controller::composite: composite object has been closed");
  std::string err = stderr_of([&] {
    composite s(out, "s", matlab_controller::STRUCT);
    s.write(ExplicitList<1, double>(1.0), "a");
    // The structure still holds its item when the controller is closed beneath it. Its destructor
    // then has nowhere to write and turns the error into a warning.
    out.close();
  });
  EXPECT_EQ(err,
            warning_prefix +
                "failed to close composite object: matlab_controller:: file has been closed\n");
}

TEST_F(MatlabComposite, DeferredItemsHoldCopiesOrViews) {
  Matrix<double> changed(1, 1, 1.0);
  double storage[2] = {1, 2};
  {
    matlab_controller out(stem("v").c_str(), 5);
    composite s(out, "s", matlab_controller::STRUCT);
    // A Matrix is copied into the held item, so the later change to 5 does not reach the file and
    // 1 is written.
    s.write(changed, "copy");
    // A BaseList over outside storage is held as a view: the 7 stored later is written, and the
    // storage must live until the structure is closed.
    s.write(BaseList<double>(2, storage), "view");
    // The third argument keeps the real parts only, here 1 and 3, and the array is written as a
    // real one. The matrix passed is a temporary, so it has to be copied.
    s.write(sample_complex(), "real", true);
    changed(0, 0) = 5;
    storage[1] = 7;
  }
  const std::string values = le.array(6, false, {1, 1}, "", le.element(9, doubles({1}))) +
                             le.array(6, false, {1, 2}, "", le.element(9, doubles({1, 7}))) +
                             le.array(6, false, {1, 2}, "", le.element(9, doubles({1, 3})));
  EXPECT_EQ(hex(body("v")),
            hex(structure("s", slot("copy") + slot("view") + slot("real"), values)));
}

TEST_F(MatlabComposite, DeferredArraysListsAndBlocksHoldTheValuesTheyHadWhenAdded) {
  // The first index runs fastest in the file, so the elements set below come out as 1, 2, 3, 4.
  MultiMatrix<double, 3> cube;
  cube.create(2, 1, 2);
  cube(0, 0, 0) = 1;
  cube(1, 0, 0) = 2;
  cube(0, 0, 1) = 3;
  cube(1, 0, 1) = 4;
  MultiMatrix<complex, 4> four;
  four.create(1, 1, 1, 2);
  four(0, 0, 0, 0) = complex(1, -1);
  four(0, 0, 0, 1) = complex(2, -2);
  ListList<double> rows;
  rows.push_back(2, 5.0);
  rows.push_back();
  const double dense[] = {1, 2, 3, 4};
  Matrix<double> foreign(2, 2, dense);
  // With nondynamic the blocks refer to the elements of foreign and own no copy. This is the case
  // in which holding the object as it stands would let later changes through.
  BlockedMatrix<double> view(foreign, mxflag::nondynamic);
  ASSERT_EQ(view.row().vector(), foreign.vector()) << "the blocks refer to foreign elements";
  {
    matlab_controller out(stem("d").c_str(), 5);
    composite s(out, "s", matlab_controller::STRUCT);
    s.write(cube, "cube");
    s.write(four, "four");
    s.write(four, "real", true);
    s.write(rows, "rows");
    s.write(view, "blocks");
    // Everything from here on changes the sources after they were added, in their values and, for
    // rows, in their length. None of it may appear in the file.
    cube(1, 0, 1) = -4;
    four(0, 0, 0, 1) = complex(9, 9);
    rows(0, 1) = -5;
    rows.push_back(3, 1.0);
    foreign(0, 0) = -1;
    // The view itself does follow the change, which proves that the unchanged bytes below come
    // from a separate copy.
    EXPECT_EQ(view[0](0, 0), -1);
  }
  const std::string values =
      le.array(6, false, {2, 1, 2}, "", le.element(9, doubles({1, 2, 3, 4}))) +
      le.array(6, true, {1, 1, 1, 2}, "",
               le.element(9, doubles({1, 2})) + le.element(9, doubles({-1, -2}))) +
      le.array(6, false, {1, 1, 1, 2}, "", le.element(9, doubles({1, 2}))) +
      le.array(1, false, {1, 2}, "",
               le.array(6, false, {1, 2}, "", le.element(9, doubles({5, 5}))) +
                   le.array(6, false, {1, 0}, "", le.element(9, ""))) +
      le.array(1, false, {1, 1}, "",
               le.array(6, false, {2, 2}, "", le.element(9, doubles({1, 3, 2, 4}))));
  EXPECT_EQ(
      hex(body("d")),
      hex(structure("s", slot("cube") + slot("four") + slot("real") + slot("rows") + slot("blocks"),
                    values)));
}

TEST_F(MatlabComposite, EmptyListsOfContainersAreRefusedWhenStored) {
  struct Case {
    const char* name;
    std::function<void(composite&)> write;
  };
  const Case cases[] = {
      {"list of matrices", [](composite& s) { s.write(List<Matrix<double>>(), "cells"); }},
      {"list of lists", [](composite& s) { s.write(ListList<complex>(), "rows"); }},
      {"blocked matrix", [](composite& s) { s.write(BlockedMatrix<bool>(), "blocks"); }},
  };
  for (const Case& c : cases) {
    matlab_controller out(stem("l").c_str(), 5);
    composite s(out, "s", matlab_controller::STRUCT);
    // The refusal comes when the item is added, not at the close, where it could only surface as a
    // destructor warning.
    EXPECT_EQ(message_of([&] { c.write(s); }), "WriteMATLAB5: List<>") << c.name;
    // The refused item was not stored, so the structure still counts as having nothing to write.
    EXPECT_FALSE(s.can_close()) << c.name;
    // One valid item lets the destructor close the structure normally.
    s.write(ExplicitList<1, double>(1.0), "x");
  }
}

TEST_F(MatlabComposite, ArraysListsAndBlocksAsCellItems) {
  MultiMatrix<complex, 3> cube;
  cube.create(1, 2, 1);
  cube(0, 0, 0) = complex(1, 2);
  cube(0, 1, 0) = complex(3, 4);
  ListList<std::size_t> rows;
  rows.push_back(1, std::size_t(8));
  const BlockedMatrix<complex> blocks(Matrix<complex>(1, 1, complex(0, 1)));
  {
    matlab_controller out(stem("c").c_str(), 5);
    // With a declared count the items are written at once and not held back, so this covers the
    // direct path for the same container types.
    composite c(out, "c", matlab_controller::CELL, 3L);
    c.write(cube);
    c.write(rows);
    c.write(blocks);
  }
  const std::string items =
      le.array(6, true, {1, 2, 1}, "",
               le.element(9, doubles({1, 3})) + le.element(9, doubles({2, 4}))) +
      le.array(
          1, false, {1, 1}, "",
          le.array(15, false, {1, 1}, "", le.element(13, Bytes::pack<std::uint64_t>(false, {8})))) +
      le.array(
          1, false, {1, 1}, "",
          le.array(6, true, {1, 1}, "", le.element(9, doubles({0})) + le.element(9, doubles({1}))));
  EXPECT_EQ(hex(body("c")), hex(le.array(1, false, {1, 3}, "c", items)));

  matlab_controller in(stem("c").c_str());
  composite r(in);
  MultiMatrix<complex, 3> back;
  r.read(back);
  EXPECT_EQ(back(0, 1, 0), complex(3, 4));
  matlab_controller::header h;
  ASSERT_TRUE(r.peek(h));
  EXPECT_EQ(h.kind, matlab_controller::CELL);
  // Steps over the list of lists, which leaves the cell of blocks as the next item.
  ASSERT_TRUE(r.next());
  MultiHolder<complex> holder;
  // The holder wants a matrix and the item is a cell. The failed read does not use the item up, so
  // the list read that follows still gets it.
  EXPECT_EQ(message_of([&] { r.read(holder); }), "ReadMatlab5: expecting matrix");
  List<Matrix<complex>> back_blocks;
  r.read(back_blocks);
  ASSERT_EQ(back_blocks.size(), 1u);
  EXPECT_EQ(back_blocks[0](0, 0), complex(0, 1));
  EXPECT_EQ(message_of([&] { r.read(holder); }),
            "matlab_controller::composite::read: object is exhausted");
}

TEST_F(MatlabComposite, ClonedItemsWriteTheSameAndLiveApart) {
  const std::string name31(31, 'q');
  Matlab5WriteStore<Matrix<double>> item(Matrix<double>(1, 1, 3.0), name31.c_str());
  // name() points to a full 32-byte slot, so all 32 bytes can be read, the terminating zero
  // included.
  EXPECT_EQ(std::string(item.name(), 32), name31 + std::string(1, '\0'));
  // The caller owns the clone and reaches it only through the base class, so write has to work
  // without knowing the stored type.
  std::unique_ptr<Matlab5WriteStoreBase> clone(item.clone());
  EXPECT_EQ(std::memcmp(clone->name(), item.name(), 32), 0);
  {
    matlab_controller out(stem("c1").c_str(), 5);
    clone->write(out);
  }
  // The clone is destroyed before the original is written. If the two shared storage, the second
  // file would suffer from it.
  clone.reset();
  {
    matlab_controller out(stem("c2").c_str(), 5);
    item.write(out);
  }
  EXPECT_EQ(bytes("c1"), bytes("c2"));
  // The stored name does not appear in the array, since it is meant for the structure's table of
  // names.
  EXPECT_EQ(hex(body("c2")), hex(le.array(6, false, {1, 1}, "", le.element(9, doubles({3})))));
  // A blocked matrix over foreign elements is held as an owned copy, and so is its clone.
  Matrix<double> foreign(1, 2, 6.0);
  const BlockedMatrix<double> view(foreign, mxflag::nondynamic);
  Matlab5WriteStore<BlockedMatrix<double>> blocks(view, "b");
  std::unique_ptr<Matlab5WriteStoreBase> blocks_clone(blocks.clone());
  // Both stores exist by now, so each of them must still write 6, 6 after this change.
  foreign(0, 1) = -6;
  EXPECT_NE(blocks.value().row().vector(), foreign.vector());
  {
    matlab_controller out(stem("b1").c_str(), 5);
    blocks_clone->write(out);
  }
  blocks_clone.reset();
  {
    matlab_controller out(stem("b2").c_str(), 5);
    blocks.write(out);
  }
  EXPECT_EQ(bytes("b1"), bytes("b2"));
  EXPECT_EQ(hex(body("b2")),
            hex(le.array(1, false, {1, 1}, "",
                         le.array(6, false, {1, 2}, "", le.element(9, doubles({6, 6}))))));
  Matlab5WriteStore<std::string> text(std::string("abc"), "t");
  // A short name is padded with zeros to the full slot, so the 32 bytes hold no leftover
  // characters.
  EXPECT_EQ(std::string(text.name(), 32), slot("t"));
}

}  // namespace matlab_composite_test
}  // namespace korvex
