/*
 * Builds, combines, compares and prints spin operators and weighted sums of their products. An
 * operator_spec acts on one spin or on a whole nucleus, through either a letter or a pair of state
 * indices held in op and second. A productoperator_spec keeps one coefficient and one row of
 * factors per term, and these two lists must grow together. Its nucleus_ is the nucleus shared by
 * the terms, with 0 standing for mixed or unknown.
 */
#include "korvex/NMR/operator_spec"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/basespin_system"
#include "korvex/NMR/nuclei"
#include "korvex/ostream_controller"

namespace korvex {

namespace {

// Fills the spin field of nucleus-wide specs, which therefore compare equal in spin and are told
// apart by nucleus.
constexpr std::size_t no_spin = static_cast<std::size_t>(-1);

// The combined letter of an intersection, or 0 when the letters do not intersect.
char intersect_letter(char a, char b) noexcept {
  if (a == b) return a;
  if (a == 'x' && (b == '+' || b == '-')) return b;
  if (b == 'x' && (a == '+' || a == '-')) return a;
  return 0;
}

// The nucleus of a factor: its own, or that of its spin.
std::size_t factor_nucleus(const operator_spec& spec, const basespin_system& sys) {
  // Testing nucleus first keeps no_spin from being used as an index into sys.
  return spec.nucleus ? spec.nucleus : sys(spec.spin).nucleus();
}

}  // namespace

operator_spec::operator_spec(std::size_t spin_index, std::size_t r, std::size_t s)
    : nucleus(0), spin(spin_index), op('x'), second('x') {
  set_transition(r, s);
}

// The code must not be 0, because factor_nucleus reads 0 as a single-spin spec and would look up
// no_spin.
operator_spec operator_spec::nucleus_wide(std::size_t code, char letter) noexcept {
  operator_spec spec(no_spin, letter);
  spec.nucleus = code;
  return spec;
}

operator_spec operator_spec::nucleus_wide(std::size_t code, std::size_t r, std::size_t s) {
  operator_spec spec(no_spin, r, s);
  spec.nucleus = code;
  return spec;
}

void operator_spec::set_transition(std::size_t r, std::size_t s) {
  // State indices are zero-based, 0 to 31, so they fit in a char; a negative argument wraps to a
  // huge unsigned value and is rejected too.
  if (r >= 32 || s >= 32)
    throw InvalidParameter("operator_spec: invalid single transition specifier");
  op = static_cast<char>(r);
  second = static_cast<char>(s);
}

int operator_spec::coherence() const {
  // States (0, 2) give 2 and (2, 0) give -2.
  if (istransition()) return static_cast<int>(second) - static_cast<int>(op);
  switch (op) {
    case '+':
    case 'c':
    case 'x':
    case 'y':
      return 1;
    case '-':
      return -1;
    case 'a':
    case 'b':
    case 'z':
      return 0;
    default:
      throw InternalError("operator_spec::coherence");
  }
}

bool operator_spec::intersects(const operator_spec& other) const noexcept {
  return nucleus == other.nucleus && spin == other.spin && second == other.second &&
         intersect_letter(op, other.op) != 0;
}

operator_spec& operator_spec::operator&=(const operator_spec& other) {
  // Throwing before the assignment leaves this operator unchanged on failure.
  if (!intersects(other)) throw Failed("operator_spec&: operators do not intersect");
  // Only op can differ once intersects holds; 'x' with '+' becomes '+'.
  op = intersect_letter(op, other.op);
  return *this;
}

std::ostream& operator<<(std::ostream& ostr, const operator_spec& spec) {
  if (spec.isnucleus())
    ostr << nucleus_label(spec.nucleus) << ':';
  else
    ostr << 'I' << (spec.spin + static_cast<std::size_t>(get_ostream_controller(ostr).indexbase));
  if (spec.istransition()) {
    // The colon keeps spin and state digits apart: with indexbase 1, spin 0 and states (0, 2)
    // print as I1:1,3. States print from 1 whatever indexbase is.
    if (!spec.isnucleus()) ostr << ':';
    ostr << (static_cast<int>(spec.op) + 1) << ',' << (static_cast<int>(spec.second) + 1);
  } else {
    ostr << spec.op;
  }
  return ostr;
}

productoperator_spec::productoperator_spec(const operator_spec& spec, const basespin_system* sys)
    : nucleus_(spec.nucleus) {
  // Without sys, the nucleus stays as given in spec.
  if (sys && !spec.isnucleus()) nucleus_ = (*sys)(spec.spin).nucleus();
  coefficients_.push_back(complex(1.0));
  factors_.push_back(BaseList<operator_spec>(1, const_cast<operator_spec*>(&spec)));
}

void productoperator_spec::add(const BaseList<operator_spec>& factors, const basespin_system& sys,
                               complex z) {
  if (factors.empty()) throw InvalidParameter("productoperator_spec: empty operator definition");
  if (factors.size() > 1)
    for (std::size_t k = 0; k < factors.size(); k++)
      if (factors[k].isnucleus())
        throw InvalidParameter(
            "productoperator_spec: can't use sum (F) operators in non-trivial product operators");
  // The term keeps a nucleus only if its factors all share it; one mismatch gives 0.
  std::size_t term_nucleus = factor_nucleus(factors.front(), sys);
  for (std::size_t k = 1; k < factors.size(); k++)
    if (factor_nucleus(factors[k], sys) != term_nucleus) term_nucleus = 0;
  // Must be worked out before the push, while empty() still describes the old sum. Once a
  // non-empty sum has nucleus 0, it stays 0.
  const std::size_t new_nucleus =
      empty() ? term_nucleus : (nucleus_ == term_nucleus ? nucleus_ : 0);
  factors_.push_back(factors);
  coefficients_.push_back(z);
  nucleus_ = new_nucleus;
}

productoperator_spec& productoperator_spec::add(const operator_spec& spec, complex z) {
  factors_.push_back(BaseList<operator_spec>(1, const_cast<operator_spec*>(&spec)));
  coefficients_.push_back(z);
  if (nucleus_ != spec.nucleus) nucleus_ = 0;
  return *this;
}

namespace {
bool issimple(const productoperator_spec& s) noexcept {
  return s.size() == 1 && s.factors().size() == 1;
}
}  // namespace

productoperator_spec& productoperator_spec::operator&=(const productoperator_spec& other) {
  if (!issimple(*this) || !issimple(other))
    throw Failed("productoperator_spec&=: only valid for simple operators");
  // Coefficients and nucleus_ are left alone, and other's coefficient is not read.
  factors_.row()[0] &= other.factors_.row()[0];
  return *this;
}

bool productoperator_spec::intersects(const productoperator_spec& other) const noexcept {
  return issimple(*this) && issimple(other) &&
         factors_.row()[0].intersects(other.factors_.row()[0]);
}

// Terms must match in order and coefficients exactly; nucleus_ is not compared.
bool productoperator_spec::operator==(const productoperator_spec& other) const noexcept {
  if (size() != other.size() || factors_.starts().size() != other.factors_.starts().size())
    return false;
  for (std::size_t k = 0; k < size(); k++)
    if (coefficients_[k].re != other.coefficients_[k].re ||
        coefficients_[k].im != other.coefficients_[k].im)
      return false;
  // Comparing starts separates groupings with the same flat factors, such as terms of 2 and 1
  // factors from terms of 1 and 2.
  for (std::size_t k = 0; k < factors_.starts().size(); k++)
    if (factors_.starts()[k] != other.factors_.starts()[k]) return false;
  const BaseList<operator_spec> a = factors_.row();
  const BaseList<operator_spec> b = other.factors_.row();
  for (std::size_t k = 0; k < a.size(); k++)
    if (!(a[k] == b[k])) return false;
  return true;
}

// Each factor must have coherence 0 by itself, so '+' on one spin times '-' on another is not
// diagonal although the sum is 0. An empty spec gives true.
bool productoperator_spec::isdiagonal() const {
  const BaseList<operator_spec> all = factors_.row();
  for (std::size_t k = 0; k < all.size(); k++)
    if (all[k].coherence() != 0) return false;
  return true;
}

std::ostream& operator<<(std::ostream& ostr, const productoperator_spec& spec) {
  if (spec.empty()) return ostr << "<empty>";
  const std::ios_base::fmtflags saved = ostr.flags();
  // A copy, so the complexview change does not reach the stream's own controller.
  ostream_controller compact = get_ostream_controller(ostr);
  compact.complexview = 2;
  for (std::size_t k = 0; k < spec.size(); k++) {
    const complex& z = spec.coefficients()[k];
    if (z.re == 1.0 && z.im == 0.0) {
      if (k) ostr << " + ";
    } else {
      // The forced sign also separates this term from the one before.
      ostr.setf(std::ios_base::showpos);
      compact.print(ostr, z);
      // Restored before the factors print, or state numbers would gain a plus sign.
      ostr.flags(saved);
      ostr << ' ';
    }
    const BaseList<operator_spec> factors = spec.factors()(k);
    for (std::size_t f = 0; f < factors.size(); f++) ostr << factors[f] << ' ';
  }
  ostr.flags(saved);
  if (spec.nucleus())
    ostr << '(' << nucleus_label(spec.nucleus()) << ')';
  else
    ostr << "(mixed)";
  return ostr;
}

}  // namespace korvex
