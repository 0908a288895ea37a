// The check shared by the fitters on the indices of the varied parameters.
#include "korvex/FitFunction"

#include "korvex/Exceptions"

namespace korvex::detail {

void check_varpars(const char* context, const BaseList<std::size_t>& varpars, std::size_t npars) {
  for (std::size_t k = 0; k < varpars.size(); k++)
    if (varpars[k] >= npars) throw BadIndex(context, static_cast<long>(varpars[k]), npars);
}

}  // namespace korvex::detail
