// Reading of index lists.
#include "korvex/indices"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/prompt"

namespace korvex {

namespace {

// number -> decimal digits, then white space; within [min, max].
bool parse_index(const char*& text, int min, int max, long& value) {
  char* end;
  // strtol sets ERANGE on overflow but does not clear errno on success, so an old value would look
  // like a failure.
  errno = 0;
  value = std::strtol(text, &end, 10);
  if (end == text) {
    std::cerr << "getindices: failed to parse number: " << text << '\n';
    return false;
  }
  if (errno == ERANGE || value < min || value > max) {
    std::cerr << "getindices: index outside of range\n";
    return false;
  }
  text = end;
  skip_space(text);
  return true;
}

}  // namespace

// indices -> item {[,] item} | "-"
// item -> number | number "-" number
size_t pushindices(List<size_t>& list, const char* text, int min, int max) {
  if (!text) throw InvalidParameter("pushindices: NULL input string");
  if (min > max || min < 0 || max < 0) throw InvalidParameter("pushindices: invalid index range");
  const size_t entry = list.size();
  // Drops what this call has pushed and keeps the caller's earlier entries. Blank text also
  // returns 0, without a message.
  const auto fail = [&] {
    list.resize(static_cast<long>(entry));
    return size_t(0);
  };
  bool first = true;
  for (;;) {
    skip_space(text);
    if (!*text) return list.size() - entry;
    if (*text == '-') {
      // A lone "-" stands for the whole range, so it may not follow an item: "1,-" is refused.
      if (!first) return fail();
      text++;
      skip_space(text);
      if (*text) {
        std::cerr << "pushindices: invalid character after initial -\n";
        return fail();
      }
      for (long i = min; i <= max; i++) list.push_back(static_cast<size_t>(i));
      return list.size() - entry;
    }
    long low;
    if (!parse_index(text, min, max, low)) return fail();
    if (*text == '-') {
      text++;
      long high;
      if (!parse_index(text, min, max, high)) return fail();
      // Both ends are included: "2-4,7" pushes 2, 3, 4 and 7.
      for (long i = low; i <= high; i++) list.push_back(static_cast<size_t>(i));
    } else {
      list.push_back(static_cast<size_t>(low));
    }
    // The comma is optional because parse_index has skipped the white space: "1 2,3" is three
    // items.
    if (*text == ',') text++;
    first = false;
  }
}

// Keeps the order of the text; the sorted copy serves to find duplicates. "1-3,2" repeats 2 and so
// gives an empty list, as a parse failure does.
List<size_t> getindices(const char* text, int min, int max) {
  List<size_t> indices;
  pushindices(indices, text, min, max);
  List<size_t> sorted(indices);
  std::sort(sorted.vector(), sorted.end());
  if (std::adjacent_find(sorted.vector(), sorted.end()) != sorted.end()) return List<size_t>();
  return indices;
}

}  // namespace korvex
