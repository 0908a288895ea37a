// Compiles the sources of korvex/minimiser/ into the library, which builds only the sources
// directly under korvex/ and korvex/NMR/.
#include "korvex/minimiser/Evaluator.cpp"
#include "korvex/minimiser/MnStrategy.cpp"
#include "korvex/minimiser/MnUserParameters.cpp"
#include "korvex/minimiser/ParameterTransform.cpp"
#include "korvex/minimiser/SimplexMinimizer.cpp"
#include "korvex/minimiser/VariableMetricMinimizer.cpp"
