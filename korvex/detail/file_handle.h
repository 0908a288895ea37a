// korvex/detail/file_handle.h: a stdio stream closed when its owner goes.
//
// Included only by library sources.
#ifndef KORVEX_DETAIL_FILE_HANDLE_H
#define KORVEX_DETAIL_FILE_HANDLE_H

#include <cstdio>
#include <memory>

namespace korvex::detail {

struct file_closer {
  void operator()(std::FILE* fp) const noexcept { std::fclose(fp); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

}  // namespace korvex::detail

#endif
