// The built-in isotope table, the registry of user nuclei and the spin record.
#include "korvex/NMR/nuclei"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/List"

namespace korvex {

namespace {

// Row 0 is never handed out. Columns: 2I+1, label, gamma in rad s^-1 T^-1.
// clang-format off
constexpr nucleus_properties builtin_nuclei[first_user_nucleus] = {
    {0, nullptr, 0},
    {2, "1H", 267515255},
    {2, "13C", 67263000},
    {3, "2H", 41064000},
    {3, "14N", 19324000},
    {2, "15N", -27107000},
    {3, "6Li", 39366000},
    {4, "7Li", 103960000},
    {4, "9Be", -37591100},
    {7, "10B", 28748000},
    {4, "11B", 85827000},
    {6, "17O", -36266000},
    {2, "19F", 251666000},
    {4, "21Ne", -21117500},
    {4, "23Na", 70760000},
    {6, "25Mg", -16377300},
    {6, "27Al", 69706000},
    {2, "29Si", -53140000},
    {2, "31P", 108290000},
    {4, "33S", 20534500},
    {4, "35Cl", 26212000},
    {4, "37Cl", 21820000},
    {4, "39K", 12482200},
    {4, "41K", 6850850},
    {8, "43Ca", -18001300},
    {8, "45Sc", 64985100},
    {6, "47Ti", -15079000},
    {8, "49Ti", -15083000},
    {13, "50V", 26671300},
    {8, "51V", 70320000},
    {4, "53Cr", -15119700},
    {6, "55Mn", 66196500},
    {2, "57Fe", 8644000},
    {8, "59Co", 63473400},
    {4, "61Ni", -23905400},
    {4, "63Cu", 70906000},
    {4, "65Cu", 75958000},
    {6, "67Zn", 16738300},
    {4, "69Ga", 64206200},
    {4, "71Ga", 81584400},
    {10, "73Ge", -9331240},
    {4, "75As", 45806500},
    {2, "77Se", 51010000},
    {4, "79Br", 67021000},
    {4, "81Br", 72245000},
    {6, "85Rb", 25828900},
    {4, "87Rb", 87534000},
    {10, "87Sr", -11594400},
    {2, "89Y", -13106000},
    {6, "91Zr", -24868200},
    {10, "93Nb", 65477200},
    {6, "95Mo", 17433700},
    {6, "97Mo", -17800700},
    {10, "99Tc", 60212200},
    {6, "99Ru", -12343200},
    {6, "101Ru", -13833400},
    {2, "103Rh", -8420000},
    {2, "107Ag", -10825000},
    {2, "109Ag", -12445000},
    {2, "111Cd", -56727000},
    {2, "113Cd", -59340000},
    {10, "113In", 58494600},
    {10, "115In", 58620300},
    {2, "117Sn", -95301000},
    {2, "119Sn", -99708000},
    {6, "121Sb", 64019000},
    {8, "123Sb", 34667400},
    {2, "123Te", -70008700},
    {2, "125Te", -84401100},
    {6, "127I", 53521000},
    {2, "129Xe", -73995000},
    {4, "131Xe", 21935000},
    {8, "133Cs", 35087300},
    {4, "135Ba", 26575000},
    {4, "137Ba", 29728700},
    {11, "138La", 35295900},
    {8, "139La", 37789000},
    {6, "141Pr", 78357800},
    {8, "143Nd", -14544800},
    {8, "145Nd", -8948150},
    {8, "147Sm", -11042800},
    {8, "149Sm", -8798390},
    {6, "151Eu", 66346300},
    {6, "153Eu", 29295400},
    {4, "155Gd", -10216400},
    {4, "157Gd", -12771000},
    {4, "159Tb", 60666800},
    {6, "161Dy", -8811760},
    {6, "163Dy", 12260300},
    {8, "165Ho", 54875600},
    {8, "167Er", -7731350},
    {2, "169Tm", -22130000},
    {2, "171Yb", 47117000},
    {6, "173Yb", -12979600},
    {8, "175Lu", 30515600},
    {8, "177Hf", 8346440},
    {10, "179Hf", -4999570},
    {8, "181Ta", 32075400},
    {2, "183W", 11131000},
    {6, "185Re", 60257600},
    {6, "187Re", 60865400},
    {2, "187Os", 6160000},
    {4, "189Os", 20772500},
    {4, "191Ir", 4595760},
    {4, "193Ir", 5004920},
    {2, "195Pt", 57505000},
    {4, "197Au", 4625170},
    {2, "199Hg", 47690000},
    {4, "201Hg", -17688400},
    {2, "203Tl", 153083000},
    {2, "205Tl", 154380000},
    {2, "207Pb", 55968000},
    {10, "209Bi", 42987100},
    {8, "235U", 4788300},
};
// clang-format on

constexpr std::size_t builtin_count = first_user_nucleus - 1;

// Entry k belongs to code first_user_nucleus + k, so the order of this list must not change.
List<user_nuc>& user_nuclei() {
  static List<user_nuc> records;
  return records;
}

// Maps a user label to its code. define_nucleus adds entries here and to the record list together.
std::map<std::string, std::size_t>& user_names() {
  static std::map<std::string, std::size_t> names;
  return names;
}

}  // namespace

// The name is free when labeltonuc fails, so its exception is the good outcome. The result is kept
// in a flag and the refusal thrown after the handler, because a Failed thrown inside the try block
// would be caught by it.
user_nuc::user_nuc(const char* label, std::size_t deg, double gamma)
    : name_(label), properties_{deg, nullptr, gamma} {
  bool known = true;
  try {
    labeltonuc(label);
  } catch (const Failed&) {
    known = false;
  }
  if (known) throw Failed("user_nuc: name is already used");
  // label points into this object's own name_, so every copy has to set it again.
  properties_.label = name_.c_str();
}

// A copied pointer would still refer to the other record's text. define_nucleus appends a local
// record that is destroyed on return, so the stored one needs its own pointer.
user_nuc::user_nuc(const user_nuc& other) : name_(other.name_), properties_(other.properties_) {
  properties_.label = name_.c_str();
}

user_nuc& user_nuc::operator=(const user_nuc& other) {
  name_ = other.name_;
  properties_ = other.properties_;
  // Set last, because assigning name_ may move its characters and the copied properties bring the
  // other record's pointer.
  properties_.label = name_.c_str();
  return *this;
}

// User labels are searched first, then the table, so "13C" gives 2. The two sets cannot clash,
// since the user_nuc constructor refuses a label that is already known.
std::size_t labeltonuc(const char* label) {
  const std::map<std::string, std::size_t>& names = user_names();
  if (!names.empty()) {
    const auto found = names.find(label);
    if (found != names.end()) return found->second;
  }
  // Starts at 1 because row 0 has a null label, which strcmp must not be given.
  for (std::size_t code = 1; code <= builtin_count; code++)
    if (std::strcmp(label, builtin_nuclei[code].label) == 0) return code;
  throw Failed("labeltonuc: unknown nucleus name");
}

const nucleus_properties& get_properties(std::size_t code) {
  if (code == 0)
    throw InvalidParameter("get_properties: can't request properties of generic (NULL) nucleus");
  if (code <= builtin_count) return builtin_nuclei[code];
  const List<user_nuc>& records = user_nuclei();
  // Cannot wrap below zero: codes up to builtin_count, which is first_user_nucleus - 1, have
  // already returned.
  const std::size_t k = code - first_user_nucleus;
  if (k >= records.size()) throw Undefined("get_properties: nucleus number is undefined");
  return records[k].properties();
}

const char* nucleus_label(std::size_t code) { return get_properties(code).label; }

double gamma(std::size_t code) { return get_properties(code).gamma; }

// Row 0 is included, so valid codes run from 1 to this count minus 1.
std::size_t nucleus_count() { return first_user_nucleus + user_nuclei().size(); }

// The record is built before anything is stored, so a label already in use throws with both the
// list and the map unchanged.
void define_nucleus(const char* label, std::size_t deg, double gamma) {
  const user_nuc record(label, deg, gamma);
  List<user_nuc>& records = user_nuclei();
  records.push_back(record);
  try {
    // The size already includes the new record, so the first user nucleus gets builtin_count + 1,
    // which is first_user_nucleus.
    user_names()[record.name()] = builtin_count + records.size();
  } catch (...) {
    // Removing the record keeps later codes in step with their list positions when the map cannot
    // be updated.
    records.pop_back();
    throw;
  }
}

// Turns a spin quantum number into 2I+1: 1.5 gives 4, while 0.7 gives 2.4, which is too far from 2
// and is refused.
std::size_t degeneracy(float qn) {
  const float d = 2.0f * qn + 1.0f;
  // Negative, non-finite and absurdly large values are refused before the conversion.
  if (!(d > 0.0f && d < 1e6f))
    throw InvalidParameter("degeneracy: Spin must be integer or half integer");
  // Adding a half before truncation rounds to the nearest integer, as d is positive here. Zero
  // needs its own test, because a d of 0.00005 would lie within the tolerance of 0.
  const long n = static_cast<long>(d + 0.5f);
  if (n == 0 || std::fabs(d - static_cast<float>(n)) > 1e-4f)
    throw InvalidParameter("degeneracy: Spin must be integer or half integer");
  return static_cast<std::size_t>(n);
}

// Does not return normally. For an undefined code the label lookup throws its own exception first.
void mla_F(std::size_t code) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "mla_F: nucleus %s not present in spin system",
                nucleus_label(code));
  throw Failed(buffer);
}

spin::spin(std::size_t code, bool central) : nucleus_(code), iscentral_(central) {
  const std::size_t d = get_properties(code).deg;
  if (central) {
    // An odd 2I+1 means an integer spin, which has no central transition.
    if (d % 2)
      throw InvalidParameter(
          "spin: central transition restriction is only valid for half-integer nuclei");
    // A spin-1/2 nucleus has only the one transition, so the restriction is dropped and the spin
    // prints without the (c) mark.
    if (d == 2) iscentral_ = false;
  }
}

spin::spin(const char* label, bool central) : spin(labeltonuc(label), central) {}

std::size_t spin::deg() const { return get_properties(nucleus_).deg; }

// For example, a degeneracy of 4 gives 1.5.
float spin::qn() const { return static_cast<float>(deg() - 1) / 2.0f; }

// The qualified name is needed because plain gamma would find this member function.
double spin::gamma() const { return korvex::gamma(nucleus_); }

std::ostream& operator<<(std::ostream& ostr, const spin& s) {
  ostr << nucleus_label(s.nucleus());
  if (s.iscentral()) ostr << "(c)";
  return ostr;
}

// Zero is accepted as the generic nucleus without a lookup. Any other code is looked up only so
// that an undefined one throws here.
nucleus_code::nucleus_code(std::size_t code) : code_(code) {
  if (code) get_properties(code);
}

}  // namespace korvex
