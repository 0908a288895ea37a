// Whether detection sees the density matrix, before a meta-object is made for the pair.
#include "sim/state/DetectionOverlap.h"

#include <iostream>
#include <sstream>
#include <string>

#include "korvex/NMR/block_pattern"
#include "korvex/Warnings"

bool detection_overlaps(const korvex::BlockedOperator& sigma, const korvex::BlockedOperator& detect) {
  if (detect.empty() || sigma.empty()) return true;
  const korvex::block_pattern& sigma_pattern = sigma.pattern();
  const korvex::block_pattern& detect_pattern = detect.pattern();
  korvex::block_pattern combined = sigma_pattern;
  combined &= detect_pattern;  // patterns of other structures lose every block
  if (combined.blocks != 0) return true;
  std::ostringstream patterns;
  patterns << sigma_pattern << detect_pattern;
  static std::string last_warned;
  if (patterns.str() != last_warned) {
    print_thread_prefix(std::cerr) << "Warning: sigma0 and detection operator do not overlap:\n" << patterns.str();
    last_warned = patterns.str();
  }
  return false;
}
