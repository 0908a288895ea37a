// sim/processing/ProcessResample.h: the commands that rescale frequency-domain data:
// resample (also newnp) onto a new number of points, and normalise (also normalize).
//
//   resample 256            same window, 256 points
//   resample 64 5000 100    64 points over 5 kHz centred 100 Hz above the middle
//   normalise 10 -integral  the sum of the real parts becomes 10
#ifndef QARVEL_PROCESSING_PROCESSRESAMPLE_H
#define QARVEL_PROCESSING_PROCESSRESAMPLE_H

#include <cstddef>
#include <iosfwd>

#include "sim/processing/ProcessCommand.h"

// resample points [width [offset]] [-fold]. The old points of a row lie where ft puts them,
// point j of N at -sw/2 + j sw/N (sw of the data set); the new ones over the new width (Hz;
// the old one without it) centred on the offset, which is added to the reference. -fold
// resamples one period cyclically. Fewer than 3 points, time-domain data and a data set
// without a spectral width are input errors at the command's line. Settable: 15
// "resample_offset".
class ProcessResample : public ProcessCommand {
 public:
  ProcessResample(size_t points, bool fold);
  ProcessResample(size_t points, double width, double offset);
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::List<korvex::complex>& dest, const korvex::BaseList<korvex::complex>& source,
            processing_state& state) override;

 private:
  void resample(korvex::BaseList<korvex::complex> dest,
                const korvex::BaseList<korvex::complex>& source, double old_width) const;
  // New sw, the reference moved by the offset.
  void adjust(processing_state& state) const;
  void check_width(const processing_state& state) const;

  size_t points_;
  bool fold_ = false;
  double width_ = -1.0;
  double offset_ = 0.0;
};

enum : unsigned {
  NORMALISE_MINMAX = 1,
  NORMALISE_INTEGRAL = 2,
  NORMALISE_ABS = 3,
  NORMALISE_AREA = 4,
};

// normalise [value] [-minmax|-integral|-abs|-area]: scales so that the measure (largest
// |real part|, sum of real parts, largest modulus, sum of real parts times sw) becomes
// value. A measure of 0 is the input error "Normalisation failed - metric was zero".
class ProcessNormalise : public ProcessCommand {
 public:
  ProcessNormalise(double value, unsigned mode);
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  void normalise(korvex::BaseList<korvex::complex> data, double area_scale) const;
  double value_;
  unsigned mode_;
};

ProcessCommand* ProcessResample_create();
ProcessCommand* ProcessNormalise_create();
// Enters resample, newnp, normalise and normalize into the proc map.
void register_resample_commands();

#endif
