// The exported instantiations of the containers. Their members are defined
// in the headers so that the numeric code inlines the accessors.
#include "TVector.h"

template class TMatrix<double>;
template class TMatrix<int>;
template class TVector<double>;
template class TVector<int>;
