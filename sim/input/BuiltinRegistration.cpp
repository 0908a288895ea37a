// Registration of the built-in functions in the function table.
#include <vector>

#include "sim/input/BuiltinFunctions.h"
#include "sim/input/FunctionTable.h"

namespace builtin_registration_detail {

// A prototype that lives until exit, reachable even when a later declaration replaces it.
template <class F, class... Args>
F* prototype(Args... args) {
  // The vector is never deleted, which keeps the prototypes reachable until exit. As a static
  // inside a template, there is a separate vector for each combination of F and argument types.
  static auto& prototypes = *new std::vector<ExpressionNamedBase*>;
  F* made = new F(args...);
  prototypes.push_back(made);
  return made;
}

template <class F>
void declare_each(const char* name, std::initializer_list<int> counts) {
  // The count is used twice, as the table key and as the constructor argument, so {1, 2} makes two
  // separate prototypes.
  for (const int n : counts) declare_function(name, n, prototype<F>(n));
}

}  // namespace builtin_registration_detail

void register_builtin_functions() {
  using namespace builtin_registration_detail;
  static bool registered = false;
  if (registered) return;
  // The flag is set before the first declaration, so a nested call made while the table is being
  // filled returns at once.
  registered = true;
  declare_each<FunctionSin>("sin", {1});
  declare_each<FunctionCos>("cos", {1});
  declare_each<FunctionTan>("tan", {1});
  declare_each<FunctionAsin>("asin", {1});
  declare_each<FunctionAcos>("acos", {1});
  declare_each<FunctionAtan>("atan", {1, 2});
  declare_each<FunctionExp>("exp", {1});
  declare_each<FunctionLn>("ln", {1});
  declare_each<FunctionSqrt>("sqrt", {1});
  declare_each<FunctionAbs>("abs", {1});
  declare_each<FunctionSign>("sign", {1});
  declare_each<FunctionFloor>("floor", {1, 2});
  declare_each<FunctionCeil>("ceil", {1, 2});
  declare_each<FunctionRound>("round", {1, 2});
  declare_each<FunctionGcd>("gcd", {2});
  declare_each<FunctionLcm>("lcm", {2});
  declare_each<FunctionRandom>("random", {1, 2});
  declare_each<FunctionNoise>("noise", {1, 2});
  declare_each<FunctionBadParameter>("badparameter", {1});
  declare_each<FunctionIf>("if", {3});
  // These two accept any number of arguments, so they are declared by name alone and their
  // constructors take no count.
  declare_multivariate_function("switch", prototype<FunctionSwitch>());
  declare_multivariate_function("switchdefault", prototype<FunctionSwitchDefault>());
  declare_each<FunctionEcho>("echo", {1});
  declare_each<FunctionExtract>("extract", {2});
  declare_each<FunctionRepeat>("repeat", {2});
  declare_each<FunctionSize>("size", {1});
  declare_each<FunctionHead>("head", {1});
  declare_each<FunctionTail>("tail", {1});
  declare_each<FunctionLast>("last", {1});
  // The two-argument forms are classes of their own under the same names; the number of arguments
  // in the call selects between them.
  declare_each<FunctionHead2>("head", {2});
  declare_each<FunctionTail2>("tail", {2});
  declare_each<FunctionLast2>("last", {2});
  declare_each<FunctionRev>("rev", {1});
  declare_each<FunctionReplace>("replace", {3});
  // declare_each passes the count to the constructor, which this class does not take, so the
  // prototype is made directly.
  declare_function("mutable", 1, prototype<FunctionMutable>());
  declare_function("const", 1, prototype<FunctionConst>());
  declare_each<FunctionSortIndex>("sortindex", {1});
  declare_function("Error", 1, prototype<FunctionError>());
  // Warn and WarnOnce share one class; the flag selects both the name and the behaviour.
  declare_function("Warn", 1, prototype<FunctionWarn>(false));
  declare_function("WarnOnce", 1, prototype<FunctionWarn>(true));
  // Without an argument it covers all spins, with one only those of the named nucleus.
  declare_each<FunctionIndicesof>("Indicesof", {0, 1});
}
