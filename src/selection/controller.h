// The selection run as a sequence of actions (library private): the one
// place where the run's rules live. Seeding with the priors, the forced-in
// variables in ascending order, the exclusions, the prior-only count, the
// records, the path and both stopping rules are here; the caller only
// scans candidates and absorbs the variables it is told to.
//
//   Controller c(...); c.begin(seeds);
//   for (Action a = c.next(nullptr, 0); a.what != kDone; ) {
//       if (a.what == kAbsorb) { absorb a.v into S; a = c.next(nullptr, 0); }
//       else { scan at S into block summaries; a = c.next(summaries, count); }
//   }
//
// The state is plain data (Controller::State), so a host may hold it
// between calls (vesk_c.h: veskbeginwrap, vesknextwrap).
#ifndef VESK_CONTROLLER_H
#define VESK_CONTROLLER_H

#include "step_choice.h"

namespace vesk_select {

// The run's options, as the host gives them.
struct Options {
    bool quadratic = false;
    bool deviance = false;
    bool ties_deviance = false;
    bool loo = false;
    int tabulate = 0;  // 0 no, 1 yes, 2 auto
    int steps = 0;     // 0 automatic stopping, c > 0 a model of c variables
    int threads = 1;
};

enum ActionKind { kDone = 0, kAbsorb = 1, kScan = 2 };

struct Action {
    ActionKind what;
    int v;  // kAbsorb: the variable, 1-based
};

// The caller's output arrays (p entries, records p + 1, info VESK_NINFO).
struct Outputs {
    int* selected;
    int* order;
    double* errors;
    double* deviances;
    int* path;
    int* info;
};

class Controller {
public:
    enum Phase { kForced = 0, kChoose = 1, kThenScan = 2, kThenDone = 3, kFinished = 4 };

    struct State {
        int n, p, K;
        Options options;
        int phase;
        int cursor;     // next variable (0-based) to look at for forcing
        int size;       // variables in the model
        int reference;  // the error count the next step must beat
        int prev_errors;
        double prev_dev;
        int forced;
        int added;
        int steps;      // steps recorded
        int baseline;
        int rejected;
        int short_run;
        int auto_size;
        int index_ties;
        int tabulated;
        int status;
    };

    Controller(State& state, const int* forced, const int* excluded, const Outputs& out)
        : s(state), forced(forced), excluded(excluded), out(out)
    {
    }

    // A new run's state: zeroes the outputs, counts the prior-only errors
    // and writes the K seeds of the scores, -2 ln(prior_k).
    static void begin(State& state, int n, int p, int K, const int* labels, const double* priors,
                      const Options& options, double* seeds, const Outputs& out);

    // The next action. summaries: the blocks' summaries in column order
    // after a kScan, else nothing. A run with stop set ends before its next
    // scan, with status VESK_E_STOPPED.
    Action next(const Summary* summaries, int count, bool stop);

    // Ends the run with a failure status: selected and order all 0.
    void fail(int status);

    Mode mode() const { return Mode{s.options.deviance, s.options.ties_deviance}; }

private:
    State& s;
    const int* forced;
    const int* excluded;
    Outputs out;

    Action take(const Choice& c);
    Action finish(int status);
    void write_info() const;
};

}  // namespace vesk_select

#endif
