// korvex/detail/matlab_warnings.h: the warnings of the MAT-file reader, writer and composites.
#ifndef KORVEX_MATLAB_CONTROLLER_H
#error "include korvex/matlab_controller, not korvex/detail/matlab_warnings.h"
#endif

#ifndef KORVEX_DETAIL_MATLAB_WARNINGS_H
#define KORVEX_DETAIL_MATLAB_WARNINGS_H

#include "korvex/Warnings"

namespace korvex::detail {

// Each under format_warning_group with type 3 (inherit), printed to standard error, built at
// start-up and never destroyed.
Warning<Failed>& matlab_comment_ignored_warning();
Warning<Failed>& matlab_not_matrix_warning();
Warning<Failed>& matlab_fewer_dimensions_warning();
Warning<Failed>& matlab_compressed_warning();
Warning<Failed>& matlab_wide_characters_warning();
Warning<Failed>& matlab_underrun_warning();
Warning<Failed>& composite_cell_name_warning();
Warning<Failed>& composite_more_writes_warning();
Warning<Failed>& composite_intruding_warning();
Warning<Failed>& composite_count_mismatch_warning();
Warning<Failed>& composite_close_failed_warning();

}  // namespace korvex::detail

#endif
