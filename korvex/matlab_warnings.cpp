// The warning objects of the MAT-file reader, writer and composites.
#include "korvex/matlab_controller"

#include "korvex/detail/matlab_warnings.h"

namespace korvex::detail {

namespace {

using matlab_warning = StaticWarning<Warning<Failed>>;

// Holds one warning object per message about MATLAB files and hands it out through an accessor
// function, so other code sees a Warning<Failed>& while the objects keep internal linkage. Callers
// of one accessor share one object, and with it any state that object keeps. The objects are
// constructed with the same format_warning_group. Most are built in order of definition during
// static initialization, while the underrun warning is built inside its accessor.
matlab_warning comment_ignored(
    "matlab_controller: header comment ignored (V4 or appending existing file",
    &format_warning_group, 3);
matlab_warning not_matrix("ReadMATLAB5: Object is not a matrix", &format_warning_group, 3);
matlab_warning fewer_dimensions(
    "ReadMATLAB5: Number of dimensions in read object less than expected", &format_warning_group,
    3);
matlab_warning compressed("ReadMATLAB5: compressed data encountered (unsupported)",
                          &format_warning_group, 3);
matlab_warning wide_characters("ReadMATLAB5: wide characters detected", &format_warning_group, 3);
matlab_warning cell_name("matlab_controller::composite: item name is ignored for cell save",
                         &format_warning_group, 3);
matlab_warning more_writes("matlab_controller::composite: more writes than expected",
                           &format_warning_group, 3);
matlab_warning intruding(
    "matlab_controller::composite: intruding write?  File is likely to be corrupted",
    &format_warning_group, 3);
matlab_warning count_mismatch(
    "matlab_controller::composite: items written doesn't match original declaration (file is "
    "likely to be corrupt)",
    &format_warning_group, 3);
matlab_warning close_failed("matlab_controller::composite: failed to close composite object",
                            &format_warning_group, 3);

}  // namespace

// Dereferencing the wrapper here keeps StaticWarning out of the interface, so its type can change
// without touching callers.
Warning<Failed>& matlab_comment_ignored_warning() { return *comment_ignored; }
Warning<Failed>& matlab_not_matrix_warning() { return *not_matrix; }
Warning<Failed>& matlab_fewer_dimensions_warning() { return *fewer_dimensions; }
Warning<Failed>& matlab_compressed_warning() { return *compressed; }
Warning<Failed>& matlab_wide_characters_warning() { return *wide_characters; }
// The function-local static is constructed on the first call, once even if several threads arrive
// together, and later calls return the same object. It therefore does not depend on the
// initialization order of the namespace-scope objects above.
Warning<Failed>& matlab_underrun_warning() {
  static matlab_warning underrun(
      "matlab_controller warning: read has underrun by more than 7 bytes", &format_warning_group,
      3);
  return *underrun;
}
Warning<Failed>& composite_cell_name_warning() { return *cell_name; }
Warning<Failed>& composite_more_writes_warning() { return *more_writes; }
Warning<Failed>& composite_intruding_warning() { return *intruding; }
Warning<Failed>& composite_count_mismatch_warning() { return *count_mismatch; }
Warning<Failed>& composite_close_failed_warning() { return *close_failed; }

}  // namespace korvex::detail
