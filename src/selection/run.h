// The library's own selection run over all columns (library private): the
// controller's actions carried out with the run's Robject, its work storage
// and, when asked, its table. vesk(), vesk_path() and veskrunwrap meet here.
#ifndef VESK_RUN_H
#define VESK_RUN_H

#include "TVector.h"
#include "controller.h"

namespace vesk_select {

// The run's choices of what the kernels read.
//   scans_read_table: whether any scan of these options reads the table
//   (the deviance scan, and the error scan of the quadratic model with
//   leave-one-out: the others compute a contribution faster than they
//   could read it).
bool scans_read_table(const Options& o);

// Largest table that the automatic choice builds: writing a table first
// touches all its pages, which beyond this size costs more than the scans
// gain.
const double kAutoTableBytes = 268435456.0;

// Whether a run builds the table: asked for, or automatic where the scans
// read it, on one thread, within min(budget, kAutoTableBytes) bytes.
bool builds_table(const Options& o, int n, int p, int K, double budget);

// A whole run. forced and excluded: p flags; out: p selection flags and
// order, records of p + 1, VESK_NINFO info. stop: null, or a flag that
// another thread may set to end the run before its next step. Returns the
// steps it took (a last one past p variables included). Throws
// std::bad_alloc when memory runs out, after releasing what it allocated.
int run_library(TMatrix<double> const& train, TVector<int> const& labels,
                 TMatrix<double> const& means, TMatrix<double> const& variances,
                 TVector<int> const& counts, TVector<double> const& priors, const int* forced,
                 const int* excluded, const Options& options, bool tabulate, const int* stop,
                 const Outputs& out);

}  // namespace vesk_select

#endif
