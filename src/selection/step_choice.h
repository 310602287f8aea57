// The choice of one selection step from summaries of its candidates
// (library private).
//
// A scan reduces the candidates of a block of columns to a Summary; the
// summaries of consecutive blocks merge, in column order, into the summary
// of all of them, and the step's choice follows from that one. The whole
// run's scan and the host-driven block scans meet here, so both choose
// alike however the columns are split.
#ifndef VESK_STEP_CHOICE_H
#define VESK_STEP_CHOICE_H

namespace vesk_select {

// How a step chooses.
struct Mode {
    bool deviance;       // by deviance (else by error count)
    bool ties_deviance;  // error count: ties at the fewest errors by deviance
};

// A block's candidates, reduced. Variables are 1-based in the whole
// matrix; 0 is none.
//   error count, ties by index: best = the first candidate of the fewest
//     errors, best_errors those errors, tied how many candidates have them;
//     first = the first candidate.
//   error count, ties by deviance: best_errors and tied as above; first =
//     the first candidate with those errors and first_dev its deviance;
//     best = the first of them whose deviance is the smallest non-NaN one,
//     best_dev that deviance (0 when all are NaN), same_dev how many of
//     them have that deviance.
//   deviance: first = the first candidate, first_errors and first_dev its
//     figures; best = the first candidate of the smallest non-NaN
//     deviance, best_errors and best_dev its figures, same_dev how many
//     candidates have that deviance.
// first_dev may be a lower bound of a deviance proven larger than best's;
// it is NaN exactly when the deviance is NaN.
struct Summary {
    int first;
    int first_errors;
    double first_dev;
    int best;
    int best_errors;
    double best_dev;
    int tied;
    int same_dev;
};

// A summary of no candidates.
Summary no_candidates();

// The summary of block a followed by block b.
Summary merge(const Summary& a, const Summary& b, const Mode& mode);

// The step's decision: the variable taken (0 if none), its error count and
// deviance, and how many candidates were as good as it by the rule (so
// that the lowest index decided among them): at the fewest errors under
// ties by index, at the fewest errors and the same deviance under ties by
// deviance, at the same deviance under the deviance criterion.
struct Choice {
    int v;
    int errors;
    double dev;
    int tied;
};

// The choice from the summary of all candidates. Under the error count a
// candidate is taken only with fewer than n errors; under the deviance a
// step without candidates keeps the previous figures (prev_errors,
// prev_dev).
Choice choose(const Summary& all, const Mode& mode, int n, int prev_errors, double prev_dev);

}  // namespace vesk_select

#endif
