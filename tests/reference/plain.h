// vesk_ref: a deliberately plain reference implementation of the library's
// numerics, written independently of the library's code, for use as an
// oracle in tests (bit-identity included). Header only; C++17; no
// dependence on the library's headers.
//
// Conventions
//   * Every array is a std::vector in column-major order with explicit
//     dimensions: element (r, c) of an R-row matrix is at (r-1) + (c-1)*R.
//   * Indices passed to the functions (i, v, k, class labels) are 1-based.
//   * Negative dimensions act as zero in the prediction functions.
//   * The loops follow the documented order of operations literally; no
//     tabulation, no reordering. Build with -ffp-contract=off.
//
// API
//   fit_dlda(n, p, K, x, y, means, vars, counts)
//   fit_dqda(n, p, K, x, y, means, vars, counts)
//       x n*p, y n labels; outputs are resized: means K*p, counts K,
//       vars p (dlda) or K*p (dqda).
//   predict_dlda(p, K, means, vars, priors, m, x, post)
//   predict_dqda(p, K, means, vars, priors, m, x, post)
//       post is resized to m*K (m x K) and filled with posteriors; loop
//       order class, sample, variable; then softmax_rows.
//   softmax_rows(s, rows, cols)   in-place row normalisation of rows x cols.
//   Model{n, p, K, x, y, means, vars, counts, pooled}
//       what the selection reads; vars has 1 row (pooled) or K rows. A
//       variance matrix of one row always means the pooled formulas, so a
//       per-class model with K == 1 is scored as pooled (one_row()).
//   rdda(model, loo, i, v, k, y, c)   the six contribution cases
//   contribution(model, loo, i, v, k) = rdda with y = label(i),
//       c = n_y / (n_y - 1) in double
//   select(model, priors, forced, excluded, deviance, loo, c [, G])
//       forward selection; returns Selection{selected (p), errors (G),
//       deviances (G), path (G)} exactly as the library's vesk_path /
//       veskpathwrap produce them. G defaults to the host record length:
//       |c|, or 1 for c == 0 and c == INT_MIN. Slots are written up to |c|
//       (computed in 64 bits) and never beyond G.
//   run(model, priors, forced, excluded, deviance, ties_deviance, loo, steps)
//       the whole run as veskrunwrap reports it: Run{selected, order,
//       errors, deviances, path (one slot per step), and the run's facts:
//       baseline, forced, added, rejected, short_run, auto_size,
//       index_ties}. steps 0 is automatic stopping. With ties_deviance the
//       error criterion breaks ties at the fewest errors by deviance.
//   failed_selection(p, G)
//       the failure signal of the entry points: flags 0, NaN in slot 1 of
//       both records, path all 0 (records otherwise 0).
#ifndef VESK_TESTS_REFERENCE_PLAIN_H
#define VESK_TESTS_REFERENCE_PLAIN_H

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace vesk_ref {

// ---------------------------------------------------------------- fitting

inline void fit_common(int n, int p, int K, const std::vector<double>& x,
                       const std::vector<int>& y, std::vector<double>& means,
                       std::vector<int>& counts)
{
    means.assign(static_cast<size_t>(K) * p, 0.0);
    counts.assign(K, 0);
    for (int i = 1; i <= n; ++i)
        counts[y[i - 1] - 1] += 1;
    (void)x;
}

inline void fit_dlda(int n, int p, int K, const std::vector<double>& x, const std::vector<int>& y,
                     std::vector<double>& means, std::vector<double>& vars,
                     std::vector<int>& counts)
{
    fit_common(n, p, K, x, y, means, counts);
    vars.assign(p, 0.0);
    for (int j = 1; j <= p; ++j) {
        for (int i = 1; i <= n; ++i) {
            const int k = y[i - 1];
            means[(k - 1) + (j - 1) * K] = means[(k - 1) + (j - 1) * K] + x[(i - 1) + (j - 1) * n];
        }
        for (int k = 1; k <= K; ++k)
            means[(k - 1) + (j - 1) * K] =
                means[(k - 1) + (j - 1) * K] / static_cast<double>(counts[k - 1]);
        double s = 0.0;
        for (int i = 1; i <= n; ++i) {
            const int k = y[i - 1];
            const double d = x[(i - 1) + (j - 1) * n] - means[(k - 1) + (j - 1) * K];
            s = s + d * d;
        }
        vars[j - 1] = s / static_cast<double>(n - K);
    }
}

inline void fit_dqda(int n, int p, int K, const std::vector<double>& x, const std::vector<int>& y,
                     std::vector<double>& means, std::vector<double>& vars,
                     std::vector<int>& counts)
{
    fit_common(n, p, K, x, y, means, counts);
    vars.assign(static_cast<size_t>(K) * p, 0.0);
    for (int j = 1; j <= p; ++j) {
        for (int i = 1; i <= n; ++i) {
            const int k = y[i - 1];
            means[(k - 1) + (j - 1) * K] = means[(k - 1) + (j - 1) * K] + x[(i - 1) + (j - 1) * n];
        }
        for (int k = 1; k <= K; ++k)
            means[(k - 1) + (j - 1) * K] =
                means[(k - 1) + (j - 1) * K] / static_cast<double>(counts[k - 1]);
        for (int i = 1; i <= n; ++i) {
            const int k = y[i - 1];
            const double d = x[(i - 1) + (j - 1) * n] - means[(k - 1) + (j - 1) * K];
            vars[(k - 1) + (j - 1) * K] = vars[(k - 1) + (j - 1) * K] + d * d;
        }
        for (int k = 1; k <= K; ++k)
            vars[(k - 1) + (j - 1) * K] =
                vars[(k - 1) + (j - 1) * K] / static_cast<double>(counts[k - 1] - 1);
    }
}

// ------------------------------------------------------------- prediction

// Row normalisation of a rows x cols column-major matrix, in place.
inline void softmax_rows(std::vector<double>& s, int rows, int cols)
{
    if (rows < 1)
        return;
    for (int i = 1; i <= rows; ++i) {
        if (cols < 1)
            continue;
        double mx = s[(i - 1)];
        for (int j = 2; j <= cols; ++j)
            if (s[(i - 1) + (j - 1) * rows] > mx)
                mx = s[(i - 1) + (j - 1) * rows];
        double total = 0.0;
        for (int j = 1; j <= cols; ++j) {
            s[(i - 1) + (j - 1) * rows] = std::exp(s[(i - 1) + (j - 1) * rows] - mx);
            total = total + s[(i - 1) + (j - 1) * rows];
        }
        for (int j = 1; j <= cols; ++j)
            s[(i - 1) + (j - 1) * rows] = s[(i - 1) + (j - 1) * rows] / total;
    }
}

// quadratic: vars is K x p; otherwise vars has p entries.
inline void predict_common(bool quadratic, int p, int K, const std::vector<double>& means,
                           const std::vector<double>& vars, const std::vector<double>& priors,
                           int m, const std::vector<double>& x, std::vector<double>& post)
{
    if (p < 0)
        p = 0;
    if (K < 0)
        K = 0;
    if (m < 0)
        m = 0;
    post.assign(static_cast<size_t>(m) * K, 0.0);
    for (int k = 1; k <= K; ++k) {
        const double c = -2.0 * std::log(priors[k - 1]);
        for (int j = 1; j <= m; ++j) {
            double s = c;
            for (int v = 1; v <= p; ++v) {
                const double d = x[(j - 1) + (v - 1) * m] - means[(k - 1) + (v - 1) * K];
                if (quadratic) {
                    const double var = vars[(k - 1) + (v - 1) * K];
                    const double term = std::log(var) + d * d / var;
                    s = s + term;
                } else {
                    s = s + d * d / vars[v - 1];
                }
            }
            post[(j - 1) + (k - 1) * m] = -0.5 * s;
        }
    }
    softmax_rows(post, m, K);
}

inline void predict_dlda(int p, int K, const std::vector<double>& means,
                         const std::vector<double>& vars, const std::vector<double>& priors, int m,
                         const std::vector<double>& x, std::vector<double>& post)
{
    predict_common(false, p, K, means, vars, priors, m, x, post);
}

inline void predict_dqda(int p, int K, const std::vector<double>& means,
                         const std::vector<double>& vars, const std::vector<double>& priors, int m,
                         const std::vector<double>& x, std::vector<double>& post)
{
    predict_common(true, p, K, means, vars, priors, m, x, post);
}

// ---------------------------------------------------------- contributions

struct Model {
    int n = 0, p = 0, K = 0;
    std::vector<double> x;      // n x p
    std::vector<int> y;         // n labels in 1..K
    std::vector<double> means;  // K x p
    std::vector<double> vars;   // 1 x p when pooled, else K x p
    std::vector<int> counts;    // K
    bool pooled = true;

    // The variance matrix has exactly one row.
    bool one_row() const { return pooled || K == 1; }
    double X(int i, int v) const { return x[(i - 1) + static_cast<size_t>(v - 1) * n]; }
    double M(int k, int v) const { return means[(k - 1) + static_cast<size_t>(v - 1) * K]; }
    double S(int k, int v) const
    {
        return pooled ? vars[v - 1] : vars[(k - 1) + static_cast<size_t>(v - 1) * K];
    }
};

// Fits the model of the given kind from x and y.
inline Model fitted(int n, int p, int K, const std::vector<double>& x, const std::vector<int>& y,
                    bool pooled)
{
    Model m;
    m.n = n;
    m.p = p;
    m.K = K;
    m.x = x;
    m.y = y;
    m.pooled = pooled;
    if (pooled)
        fit_dlda(n, p, K, x, y, m.means, m.vars, m.counts);
    else
        fit_dqda(n, p, K, x, y, m.means, m.vars, m.counts);
    return m;
}

// The six cases, chosen by loo, then pooled, then k == y.
inline double rdda(const Model& m, bool loo, int i, int v, int k, int y, double c)
{
    const double x = m.X(i, v);
    const int dfpool = m.n - m.K;
    const int dfloo = m.n - m.K - 1;
    if (!loo) {
        if (m.one_row()) {  // case 1
            const double d = x - m.M(k, v);
            return d * d / m.S(1, v);
        }
        const double sk = m.S(k, v);  // case 2
        const double d = x - m.M(k, v);
        return std::log(sk) + d * d / sk;
    }
    if (m.one_row()) {
        const double dk = x - m.M(k, v);
        const double dy = x - m.M(y, v);
        const double g = static_cast<double>(dfloo) * (dk * dk) /
                         (static_cast<double>(dfpool) * m.S(1, v) - c * (dy * dy));
        if (k != y)
            return g;  // case 3
        return c * c * g;  // case 4
    }
    if (k != y) {  // case 5
        const double sk = m.S(k, v);
        const double d = x - m.M(k, v);
        return std::log(sk) + d * d / sk;
    }
    // case 6: the count read at class k (== y)
    const int ny = m.counts[k - 1];
    const double dy = x - m.M(y, v);
    const double t =
        (static_cast<double>(ny - 1) * m.S(y, v) - c * (dy * dy)) / static_cast<double>(ny - 2);
    return std::log(t) + c * c * (dy * dy) / t;
}

inline double contribution(const Model& m, bool loo, int i, int v, int k)
{
    const int y = m.y[i - 1];
    const int ny = m.counts[y - 1];
    const double c = static_cast<double>(ny) / static_cast<double>(ny - 1);
    return rdda(m, loo, i, v, k, y, c);
}

// -------------------------------------------------------------- selection

struct Selection {
    std::vector<int> selected;     // p
    std::vector<double> errors;    // G
    std::vector<double> deviances; // G
    std::vector<int> path;         // G
};

// One candidate's error count and deviance at the scores S, by plain loops.
inline void candidate_figures(const Model& m, bool loo, const std::vector<double>& S, int v,
                              int& errs, double& D)
{
    const int n = m.n, K = m.K;
    errs = 0;
    D = 0.0;
    for (int i = 1; i <= n; ++i) {
        std::vector<double> t(K);
        for (int k = 1; k <= K; ++k)
            t[k - 1] = S[(i - 1) + static_cast<size_t>(k - 1) * n] + contribution(m, loo, i, v, k);
        int pred = 1;
        double mn = t[0];
        for (int k = 2; k <= K; ++k)
            if (t[k - 1] < mn) {
                mn = t[k - 1];
                pred = k;
            }
        const int y = m.y[i - 1];
        if (y != pred)
            ++errs;
        double sum = 0.0;
        for (int k = 1; k <= K; ++k)
            sum = sum + std::exp(-0.5 * (t[k - 1] - mn));
        D = D + (2.0 * std::log(sum) + (t[y - 1] - mn));
    }
}

// Host record length for step count c.
inline int record_length(int c)
{
    if (c == 0 || c == INT_MIN)
        return 1;
    return c < 0 ? -c : c;
}

inline Selection failed_selection(int p, int G)
{
    Selection r;
    r.selected.assign(p > 0 ? p : 0, 0);
    r.errors.assign(G, 0.0);
    r.deviances.assign(G, 0.0);
    r.path.assign(G, 0);
    r.errors[0] = std::numeric_limits<double>::quiet_NaN();
    r.deviances[0] = std::numeric_limits<double>::quiet_NaN();
    return r;
}

// Forward selection. forced / excluded: p flags, non-zero = set.
// G < 0 means the host record length of c.
inline Selection select(const Model& m, const std::vector<double>& priors,
                        const std::vector<int>& forced, const std::vector<int>& excluded,
                        bool deviance, bool loo, int c, int G = -1)
{
    const int n = m.n, p = m.p, K = m.K;
    if (G < 0)
        G = record_length(c);
    Selection r;
    r.errors.assign(G, 0.0);
    r.deviances.assign(G, 0.0);
    r.path.assign(G, 0);
    r.selected.assign(p, 0);

    // Scores seeded with -2 ln(prior).
    std::vector<double> S(static_cast<size_t>(n) * K);
    for (int k = 1; k <= K; ++k) {
        const double s = -2.0 * std::log(priors[k - 1]);
        for (int i = 1; i <= n; ++i)
            S[(i - 1) + static_cast<size_t>(k - 1) * n] = s;
    }
    auto add = [&](int v) {
        for (int i = 1; i <= n; ++i)
            for (int k = 1; k <= K; ++k)
                S[(i - 1) + static_cast<size_t>(k - 1) * n] =
                    S[(i - 1) + static_cast<size_t>(k - 1) * n] + contribution(m, loo, i, v, k);
        r.selected[v - 1] = 1;
    };

    int size = 0;
    for (int v = 1; v <= p; ++v)
        if (forced[v - 1] != 0) {
            add(v);
            ++size;
        }
    for (int v = 1; v <= p; ++v)
        if (excluded[v - 1] != 0)
            r.selected[v - 1] = 1;

    int b = 1;
    for (int k = 2; k <= K; ++k)
        if (priors[k - 1] > priors[b - 1])
            b = k;
    int reference = 0;
    for (int i = 1; i <= n; ++i)
        if (m.y[i - 1] != b)
            ++reference;

    const long long absc = c < 0 ? -static_cast<long long>(c) : static_cast<long long>(c);
    const long long slots = absc < G ? absc : G;

    // Per-step result; under the deviance criterion e* and d* carry over,
    // starting from the prior-only error count and deviance 0.
    int vstar = 0;
    int estar = reference;
    double dstar = 0.0;
    for (;;) {
        vstar = 0;
        if (!deviance) {
            estar = n;
            dstar = 0.0;
            for (int v = 1; v <= p; ++v) {
                if (r.selected[v - 1] != 0)
                    continue;
                int errs;
                double D;
                candidate_figures(m, loo, S, v, errs, D);
                if (errs < estar) {
                    estar = errs;
                    vstar = v;
                }
            }
        } else {
            for (int v = 1; v <= p; ++v) {
                if (r.selected[v - 1] != 0)
                    continue;
                double D;
                int errs;
                candidate_figures(m, loo, S, v, errs, D);
                if (vstar == 0 || D < dstar) {
                    vstar = v;
                    estar = errs;
                    dstar = D;
                }
            }
        }
        ++size;
        if (size <= slots) {
            r.errors[size - 1] = static_cast<double>(estar);
            r.deviances[size - 1] = dstar;
            r.path[size - 1] = vstar;
        }
        if (c > 0) {
            // Fixed mode: a step with nothing to add, or a model already
            // past c, ends the run without absorbing.
            if (vstar == 0 || size > c)
                break;
            add(vstar);
            if (size == c)
                break;
        } else {
            if (estar >= reference)
                break;
            add(vstar);
        }
        reference = estar;
    }

    for (int v = 1; v <= p; ++v)
        if (excluded[v - 1] != 0)
            r.selected[v - 1] = 0;
    return r;
}


// --------------------------------------------------------- the whole run

struct Run {
    std::vector<int> selected;   // p
    std::vector<int> order;      // the model's variables as they entered
    std::vector<double> errors;  // one per step
    std::vector<double> deviances;
    std::vector<int> path;
    int baseline = 0, forced = 0, added = 0, rejected = 0, short_run = 0, auto_size = -1,
        index_ties = 0;
};

inline Run run(const Model& m, const std::vector<double>& priors, const std::vector<int>& forced,
               const std::vector<int>& excluded, bool deviance, bool ties_deviance, bool loo,
               int steps)
{
    const int n = m.n, p = m.p, K = m.K;
    Run r;
    r.selected.assign(p, 0);
    std::vector<double> S(static_cast<size_t>(n) * K);
    for (int k = 1; k <= K; ++k)
        for (int i = 1; i <= n; ++i)
            S[(i - 1) + static_cast<size_t>(k - 1) * n] = -2.0 * std::log(priors[k - 1]);
    std::vector<int> in(p, 0);
    auto add = [&](int v) {
        for (int i = 1; i <= n; ++i)
            for (int k = 1; k <= K; ++k)
                S[(i - 1) + static_cast<size_t>(k - 1) * n] =
                    S[(i - 1) + static_cast<size_t>(k - 1) * n] + contribution(m, loo, i, v, k);
        in[v - 1] = 1;
        r.order.push_back(v);
    };
    for (int v = 1; v <= p; ++v)
        if (forced[v - 1] != 0) {
            add(v);
            ++r.forced;
        }
    int size = r.forced;
    int b = 1;
    for (int k = 2; k <= K; ++k)
        if (priors[k - 1] > priors[b - 1])
            b = k;
    for (int i = 1; i <= n; ++i)
        r.baseline += m.y[i - 1] != b;
    int reference = r.baseline;
    int estar = reference;
    double dstar = 0.0;
    for (;;) {
        // Every candidate's figures, then the rule applied by hand.
        std::vector<int> cand, errs;
        std::vector<double> devs;
        for (int v = 1; v <= p; ++v) {
            if (in[v - 1] != 0 || excluded[v - 1] != 0)
                continue;
            int e;
            double D;
            candidate_figures(m, loo, S, v, e, D);
            cand.push_back(v);
            errs.push_back(e);
            devs.push_back(D);
        }
        int vstar = 0, tied = 0;
        if (deviance) {
            for (size_t c = 0; c < cand.size(); ++c)
                if (vstar == 0 || devs[c] < dstar) {
                    vstar = cand[c];
                    estar = errs[c];
                    dstar = devs[c];
                }
        } else {
            int fewest = n;
            for (size_t c = 0; c < cand.size(); ++c)
                if (errs[c] < fewest)
                    fewest = errs[c];
            estar = n;
            dstar = 0.0;
            if (fewest < n) {
                estar = fewest;
                for (size_t c = 0; c < cand.size(); ++c) {
                    if (errs[c] != fewest)
                        continue;
                    ++tied;
                    if (vstar == 0 || (ties_deviance && devs[c] < dstar)) {
                        vstar = cand[c];
                        dstar = ties_deviance ? devs[c] : 0.0;
                    }
                }
                // By deviance, as good as the one taken: the same deviance
                // (a NaN taken first stands alone).
                if (ties_deviance) {
                    int same = 0;
                    for (size_t c = 0; c < cand.size(); ++c)
                        same += errs[c] == fewest && devs[c] == dstar;
                    tied = dstar == dstar ? same : 1;
                }
            }
        }
        ++size;
        r.errors.push_back(static_cast<double>(estar));
        r.deviances.push_back(dstar);
        r.path.push_back(vstar);
        const bool flat = !(estar < reference);
        if (flat && r.auto_size < 0)
            r.auto_size = size - 1;
        if (steps > 0) {
            if (vstar == 0 || size > steps) {
                r.short_run = vstar == 0;
                break;
            }
            if (flat && tied > 1 && !deviance)
                ++r.index_ties;
            add(vstar);
            ++r.added;
            if (size == steps)
                break;
        } else {
            if (flat) {
                r.rejected = vstar;
                break;
            }
            add(vstar);
            ++r.added;
        }
        reference = estar;
    }
    for (int v : r.order)
        r.selected[v - 1] = 1;
    return r;
}

}  // namespace vesk_ref

#endif
