// Deviance steps late in a selection against early ones: a selection by
// deviance, every step timed, with the number of candidates whose interval
// the filter could not rule out (those evaluated exactly) and the deviance
// chosen. Prints, per setting, the table of steps and the ratio of the last
// step's time to step 8's.
//
//   vesk_deviance_steps [--data FILE] [--rule found] [steps] [repeats] [settings...]
//
// Data: bench_kernels.cpp's first shape (200 x 20000, K = 3), or a problem
// written by bench/export_problem.py. A setting is q<0|1>l<0|1>t<0|1>
// (quadratic model, leave-one-out, table); default: all eight (with
// --data, the file's model). Each step's time is the smallest over the
// repeats of the whole run. The steps follow the driver's rule over the
// intervals (vesk.cpp, step_by_deviance) through the library's scan
// kernels, and the selection is checked against the exported vesk's, bit
// for bit. Column "found" counts the candidates that are also left when a
// candidate is skipped once its lower bound, raised to 0 (no deviance is
// negative), is not below the exact deviance already found; --rule found
// times the steps with that rule.
#include "dlda.h"
#include "dqda.h"
#include "step_kernels.h"
#include "step_work.h"
#include "vesk.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct Data {
    int n = 0, p = 0, K = 0;
    bool file_quad = false;  // the model of a loaded problem
    std::vector<double> x, means, pvar, qvar, priors;
    std::vector<int> y, counts;

    // bench_kernels.cpp's data at 200 x 20000, K = 3: classes drawn
    // uniformly, normal deviates shifted by the class, strongly on every
    // 50th variable; both fits.
    void generate()
    {
        n = 200;
        p = 20000;
        K = 3;
        x.resize(static_cast<std::size_t>(n) * p);
        y.resize(n);
        priors.assign(K, 1.0 / K);
        std::mt19937_64 gen(12345);
        std::normal_distribution<double> nd(0.0, 1.0);
        std::uniform_int_distribution<int> cls(1, K);
        for (int i = 0; i < n; ++i)
            y[i] = cls(gen);
        for (int j = 0; j < p; ++j) {
            const double shift = (j % 50 == 0) ? 1.0 : 0.05;
            for (int i = 0; i < n; ++i)
                x[i + static_cast<std::size_t>(j) * n] = nd(gen) + shift * y[i];
        }
        counts.resize(K);
        means.resize(static_cast<std::size_t>(K) * p);
        pvar.resize(p);
        qvar.resize(static_cast<std::size_t>(K) * p);
        TMatrix<double> X(x.data(), n, p);
        TVector<int> Y(y.data(), n);
        TMatrix<double> M(means.data(), K, p);
        TVector<double> PV(pvar.data(), p);
        TMatrix<double> QV(qvar.data(), K, p);
        TVector<int> C(counts.data(), K);
        dqda(X, Y, M, QV, C);
        dlda(X, Y, M, PV, C);
    }

    template <class T>
    static bool read(std::FILE* f, std::vector<T>& v, std::size_t count)
    {
        v.resize(count);
        return std::fread(v.data(), sizeof(T), count, f) == count;
    }

    // A problem of bench/export_problem.py.
    bool load(const char* path)
    {
        std::FILE* f = std::fopen(path, "rb");
        if (!f)
            return false;
        std::vector<int> head;
        bool ok = read(f, head, 4);
        if (ok) {
            n = head[0];
            p = head[1];
            K = head[2];
            file_quad = head[3] != 0;
            const std::size_t np = static_cast<std::size_t>(n) * p;
            const std::size_t kp = static_cast<std::size_t>(K) * p;
            ok = read(f, x, np) && read(f, y, n) && read(f, means, kp) &&
                 read(f, file_quad ? qvar : pvar, file_quad ? kp : p) && read(f, counts, K) &&
                 read(f, priors, K);
        }
        std::fclose(f);
        return ok;
    }
};

struct Setting {
    bool quad, loo, tab;
    std::string name() const
    {
        return std::string(quad ? "quadratic" : "linear") + ", loo " + (loo ? "on" : "off") +
               ", table " + (tab ? "on" : "off");
    }
};

struct Step {
    double seconds = HUGE_VAL;
    int ncand = 0, exact = 0, found = 0, chosen = 0;
    double dev = 0.0;
};

// The run's containers over the data, for one setting.
struct Problem {
    TMatrix<double> X, M, V;
    TVector<int> Y, C;
    TVector<double> PR;
    Problem(Data& d, const Setting& s)
        : X(d.x.data(), d.n, d.p), M(d.means.data(), d.K, d.p),
          V(s.quad ? d.qvar.data() : d.pvar.data(), s.quad ? d.K : 1, d.p), Y(d.y.data(), d.n),
          C(d.counts.data(), d.K), PR(d.priors.data(), d.K)
    {
    }
};

// One run of `steps` deviance steps; per step its time (kept if smaller
// than the one in `out`), its candidate counts, choice and deviance. With
// `skip_found`, the steps take the rule of column "found".
void run(Data& d, const Setting& s, int steps, bool skip_found, std::vector<Step>& out)
{
    const int n = d.n, p = d.p, K = d.K;
    Problem pr(d, s);
    Robject r(pr.X, pr.Y, pr.M, pr.V, pr.C, s.tab, s.loo);
    vesk_kernels::StepWork w(r);
    TMatrix<double> S(n, K);
    for (int k = 1; k <= K; ++k)
        for (int i = 1; i <= n; ++i)
            S(i, k) = -2.0 * std::log(d.priors[k - 1]);
    TVector<int> sel(p);
    sel = 0;
    std::vector<double> t(K);
    out.resize(steps);
    for (int j = 0; j < steps; ++j) {
        const auto t0 = clock_type::now();
        vesk_kernels::candidate_deviances(r, S, sel, w);
        bool filtered = true;
        const double U = vesk_kernels::smallest_upper_bound(w, HUGE_VAL, filtered);
        int best = 0, exact = 0, found = 0;
        double bestD = 0.0;
        for (int c = 0; c < w.ncand; ++c) {
            const double lo = w.dapprox[c] - w.dbound[c];
            if (filtered && !(lo <= U))
                continue;
            const bool beaten = filtered && best != 0 && std::max(lo, 0.0) >= bestD;
            found += !beaten;
            if (beaten && skip_found)
                continue;
            double D;
            int errs;
            vesk_kernels::exact_deviance(r, S, w.cand[c], t.data(), D, errs);
            ++exact;
            if (best == 0 || D < bestD) {
                best = w.cand[c];
                bestD = D;
            }
        }
        vesk_kernels::add_contributions(r, S, best);
        sel(best) = 1;
        const double sec = std::chrono::duration<double>(clock_type::now() - t0).count();
        Step& st = out[j];
        st.seconds = std::min(st.seconds, sec);
        st.ncand = w.ncand;
        st.exact = exact;
        st.found = found;
        st.chosen = best;
        st.dev = bestD;
    }
}

// The exported vesk's choices and deviances must be the ones above.
bool same_as_vesk(Data& d, const Setting& s, const std::vector<Step>& steps)
{
    const int p = d.p, c = static_cast<int>(steps.size());
    Problem pr(d, s);
    TVector<int> sel(p), forced(p), excl(p), path(c);
    forced = 0;
    excl = 0;
    TVector<double> err(c), dev(c);
    vesk_path(pr.X, pr.Y, pr.M, pr.V, pr.C, pr.PR, sel, forced, excl, true, s.tab, s.loo, c, err,
              dev, path);
    for (int j = 0; j < c; ++j)
        if (path(j + 1) != steps[j].chosen ||
            std::memcmp(&dev(j + 1), &steps[j].dev, sizeof(double)) != 0)
            return false;
    return true;
}

bool parse(const char* a, Setting& s)
{
    if (std::strlen(a) != 6 || a[0] != 'q' || a[2] != 'l' || a[4] != 't')
        return false;
    s = Setting{a[1] == '1', a[3] == '1', a[5] == '1'};
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Data d;
    const char* path = nullptr;
    bool skip_found = false;
    int a = 1;
    for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
        if (std::strcmp(argv[a], "--data") == 0)
            path = argv[a + 1];
        else if (std::strcmp(argv[a], "--rule") == 0 && std::strcmp(argv[a + 1], "found") == 0)
            skip_found = true;
        else
            break;
    }
    const int steps = a < argc ? std::atoi(argv[a++]) : 40;
    const int repeats = a < argc ? std::atoi(argv[a++]) : 3;
    std::vector<Setting> settings;
    for (; a < argc; ++a) {
        Setting s;
        if (!parse(argv[a], s)) {
            std::fprintf(stderr, "setting %s: expected q<0|1>l<0|1>t<0|1>\n", argv[a]);
            return 2;
        }
        settings.push_back(s);
    }
    if (path) {
        if (!d.load(path)) {
            std::fprintf(stderr, "%s: not a problem of bench/export_problem.py\n", path);
            return 2;
        }
    } else {
        d.generate();
    }
    if (settings.empty())
        for (int q = 0; q < 2; ++q)
            for (int l = 0; l < 2; ++l)
                for (int t = 0; t < 2; ++t)
                    if (!path || (q != 0) == d.file_quad)
                        settings.push_back(Setting{q != 0, l != 0, t != 0});
    if (steps < 8 || steps >= d.p) {
        std::fprintf(stderr, "steps: at least 8 and fewer than the %d variables\n", d.p);
        return 2;
    }
    for (const Setting& s : settings) {
        if (path && s.quad != d.file_quad) {
            std::fprintf(stderr, "%s: the file holds the %s model\n", path,
                         d.file_quad ? "quadratic" : "linear");
            return 2;
        }
        std::vector<Step> st;
        for (int rep = 0; rep < repeats; ++rep)
            run(d, s, steps, skip_found, st);
        std::printf("%s, %d x %d, K = %d, rule %s\n", s.name().c_str(), d.n, d.p, d.K,
                    skip_found ? "found" : "of the driver");
        std::printf("  step     ms  candidates  exact  found  deviance\n");
        for (int j = 0; j < steps; ++j)
            std::printf("  %4d %7.2f %11d %6d %6d  %.6g\n", j + 1, 1e3 * st[j].seconds,
                        st[j].ncand, st[j].exact, st[j].found, st[j].dev);
        const bool same = same_as_vesk(d, s, st);
        std::printf("  step %d / step 8: %.2f (target <= 1.5); selection %s the exported vesk's\n",
                    steps, st[steps - 1].seconds / st[7].seconds,
                    same ? "bit-identical to" : "DIFFERS FROM");
        std::fflush(stdout);
        if (!same)
            return 1;
    }
    return 0;
}
