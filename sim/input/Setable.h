// sim/input/Setable.h: the base of every object whose parameters variables may set.
#ifndef QARVEL_INPUT_SETABLE_H
#define QARVEL_INPUT_SETABLE_H

#include <iosfwd>

#include "korvex/BaseList"

class Setable {
 public:
  virtual ~Setable() = default;
  // Writes the name of parameter subsid.
  virtual void printvariablename(std::ostream& ostr, int subsid) const = 0;
  virtual void set(double value, int subsid) = 0;
  // Refused by default: "Can't set this setable quantity (<name>) to a list", status 3.
  virtual void set(const korvex::BaseList<double>& values, int subsid);

  unsigned attributes = 0;  // bits of the varying quantities the parameters depend on
};

#endif
