// The minimisers of search.h. Brent's method as in his "localmin": a parabola through the three
// best points where it falls inside the bracket and moves less than half the step before last,
// a golden section of the larger part otherwise; and once a least step to one side of the best
// point rises, the least step to its other side, the search ending where both rise (his ends
// only when golden sections have closed the bracket's far side too). The quasi-Newton search
// starts with the step x_j += ln(1 - g_j/c_j) of each coordinate, which for the criteria here is
// the multiplicative update lambda_j *= (1 - g_j/c_j) of the smoothing factor: far better than a
// straight step when lambda is off by orders of magnitude, and the same step as -g_j/c_j near the
// optimum.
#include "fit/search.h"

#include <cmath>
#include <limits>

#include "elementary/elementary.h"

namespace tavrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kGolden = 0.3819660112501051;       // (3 - sqrt 5)/2
constexpr double kSqrtEps = 1.4901161193847656e-08;  // 2^-26
constexpr double kFar = 0.25;  // |g|/curvature beyond which a coordinate is far from its optimum
constexpr double kSecantBase = 1e-3;            // the least distance a secant is taken over
constexpr double kSecantSlopes[2] = {0.1, 10.0};  // the slopes it is trusted within

double Clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Brent's method on [a, b] from x inside it, where f(x) = fx, and from the two points w and v
// where f is known to be no lower (the ends of the bracket, say): its first step is then the
// parabola through the three, where Brent's own start would be a golden section.
Best1 Brent(FunctionRef<double(double)> f, double a, double b, double x, double fx, double tol, double w, double fw,
            double v, double fv) {
  double d = 0.0, e = b - a;
  double other = 0.0;  // +-1: the least step to one side of x rose, the other side's is next
  for (int iteration = 0; iteration < 200; ++iteration) {
    const double m = 0.5 * (a + b), tol1 = kSqrtEps * std::fabs(x) + tol, t2 = 2.0 * tol1;
    if (std::fabs(x - m) <= t2 - 0.5 * (b - a)) break;
    double u = x + other * tol1;
    if (other != 0.0) {
      if (!(u > a && u < b)) break;  // that side is closed by the bracket's end already
      e = d;
      d = other * tol1;
    } else {
      double p = 0.0, q = 0.0, r = 0.0;
      if (std::fabs(e) > tol1) {  // a parabola through x, w and v
        r = (x - w) * (fx - fv);
        q = (x - v) * (fx - fw);
        p = (x - v) * q - (x - w) * r;
        q = 2.0 * (q - r);
        if (q > 0.0) p = -p;
        else q = -q;
        r = e;
        e = d;
      }
      if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
        d = p / q;
        u = x + d;
        if (u - a < t2 || b - u < t2) d = x < m ? tol1 : -tol1;  // not too near an end
      } else {
        e = x < m ? b - x : a - x;
        d = kGolden * e;
      }
      u = x + (std::fabs(d) >= tol1 ? d : (d > 0.0 ? tol1 : -tol1));
    }
    const double fu = f(u);
    if (fu > fx && other != 0.0) break;  // both sides rose: x is the minimum to within tol1
    if (fu <= fx) {
      other = 0.0;
      if (u < x) b = x;
      else a = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (!(std::fabs(d) > tol1)) other = u < x ? 1.0 : -1.0;
      if (u < x) a = u;
      else b = u;
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  return {x, fx, false, false};
}

}  // namespace

namespace {

// The edge of the limit between `in`, inside it, and `out`, beyond it: the last point found
// inside, within width + 1.5e-8*|x| of the first beyond. Regula falsi on the limit, the end that
// stays twice in a row having its limit halved (Illinois), and halving where a limit is not known.
// It stops at the first point inside whose value is above `above` (false): the minimum lies
// before it, and the edge is not needed.
bool Edge(FunctionRef<Sample1(double)> f, double &in, Sample1 &sIn, double &out, Sample1 &sOut, double width,
          double above) {
  double a = sIn.limit, b = sOut.limit;  // the values the secant takes
  int kept = 0;  // +1 when `in` moved last, -1 when `out` did
  while (std::fabs(out - in) > width + kSqrtEps * std::fabs(in)) {
    double t = 0.5;
    if (b < kInf && b - a > 0.0) t = std::fmin(std::fmax(a / (a - b), 0.01), 0.99);  // a < 0 <= b
    const double x = in + t * (out - in);
    if (x == in || x == out) break;  // no double between them
    const Sample1 s = f(x);
    if (!s.Beyond()) {
      in = x;
      sIn = s;
      if (s.f > above) return false;
      a = s.limit;
      if (kept > 0) b = 0.5 * b;
      kept = 1;
    } else {
      out = x;
      sOut = s;
      b = s.limit;
      if (kept < 0) a = 0.5 * a;
      kept = -1;
    }
  }
  return true;
}

}  // namespace

Best1 Minimise1(FunctionRef<Sample1(double)> g, double lo, double hi, int steps, double tol, double near) noexcept {
  // Every point evaluated is a candidate, the last of equal ones winning: the answer is the best
  // of them all, whichever part of the search found it (near the edge of the limit the function
  // carries the noise of an ill-conditioned system, and need not fall to the edge).
  Best1 best{lo, kInf, false, false};
  auto sample = [&](double x) {
    const Sample1 s = g(x);
    if (!s.Beyond() && s.f <= best.f) {
      best.x = x;
      best.f = s.f;
    }
    return s;
  };
  FunctionRef<Sample1(double)> f(sample);
  auto value = [&](double x) { return f(x).f; };
  double xs[64] = {};
  Sample1 ss[64] = {};
  if (steps > 63) steps = 63;
  int k = -1;
  for (int i = 0; i <= steps; ++i) {
    xs[i] = i == steps ? hi : lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(steps);
    ss[i] = f(xs[i]);
    if (!ss[i].Beyond() && (k < 0 || ss[i].f < ss[k].f)) k = i;
  }
  if (k < 0 || !(ss[k].f < kInf)) return {k < 0 ? lo : xs[k], kInf, false, false};
  // The bracket [a, b] about xs[k]: its grid neighbours, or the edges of the limit before them,
  // located at first to within `near` only: to the tolerance only where the answer is that near.
  double a = xs[k], b = xs[k], inLo = xs[k], inHi = xs[k], outLo = xs[k], outHi = xs[k];
  Sample1 sa = ss[k], sb = ss[k], sInLo = ss[k], sInHi = ss[k], sOutLo = ss[k], sOutHi = ss[k];
  bool edgeLo = false, edgeHi = false;  // an edge between in and out, the bracket's end at in
  if (k > 0) {
    if (ss[k - 1].Beyond()) {
      outLo = xs[k - 1];
      sOutLo = ss[k - 1];
      edgeLo = Edge(f, inLo, sInLo, outLo, sOutLo, near, ss[k].f);
      a = inLo;
      sa = sInLo;
    } else {
      a = xs[k - 1];
      sa = ss[k - 1];
    }
  }
  if (k < steps) {
    if (ss[k + 1].Beyond()) {
      outHi = xs[k + 1];
      sOutHi = ss[k + 1];
      edgeHi = Edge(f, inHi, sInHi, outHi, sOutHi, near, ss[k].f);
      b = inHi;
      sb = sInHi;
    } else {
      b = xs[k + 1];
      sb = ss[k + 1];
    }
  }
  // The best of the three points known; an end of the bracket only where it is lower, and then
  // xs[k], higher, the bracket's other end.
  double x = xs[k], fx = ss[k].f;
  int end = 0;  // -1: the best is a, +1: b, 0: inside
  if (x == a || sa.f < fx) {
    end = -1;
    x = a;
    fx = sa.f;
  }
  if (x == b || sb.f < fx) {
    end = 1;
    x = b;
    fx = sb.f;
  }
  if (end < 0 && a < xs[k]) {
    b = xs[k];
    sb = ss[k];
  } else if (end > 0 && b > xs[k]) {
    a = xs[k];
    sa = ss[k];
  }
  if (end == 0) {
    Brent(value, a, b, x, fx, tol, a, sa.f, b, sb.f);
  } else if (b > a) {
    // From the end, the point `near` inside it (or halfway, in a short bracket).
    const double step = std::fmin(near, 0.5 * (b - a));
    const double p = end < 0 ? a + step : b - step;
    const double fp = value(p);
    if (fp < fx) {
      Brent(value, a, b, p, fp, tol, x, fx, end < 0 ? b : a, end < 0 ? sb.f : sa.f);
    } else if (end < 0 ? edgeLo : edgeHi) {
      // The minimum lies between p and the edge beyond x: the edge located on from x, up to a
      // point higher than x if there is one, which brackets the minimum with p.
      double &in = end < 0 ? inLo : inHi;
      Sample1 &sIn = end < 0 ? sInLo : sInHi;
      if (!Edge(f, in, sIn, end < 0 ? outLo : outHi, end < 0 ? sOutLo : sOutHi, tol, fx))
        Brent(value, std::fmin(p, in), std::fmax(p, in), x, fx, tol, p, fp, in, sIn.f);
    }
  }
  // Near an end of the range or an edge of the limit, with the slack of the search's tolerance.
  // An edge lies beyond the last point found inside it: where the answer is within the slack of
  // that point, the edge is located to the tolerance (the points on the way are candidates too).
  const double slack = near + tol + kSqrtEps * std::fabs(best.x);
  if (edgeLo && best.x - inLo <= slack) Edge(f, inLo, sInLo, outLo, sOutLo, tol, kInf);
  if (edgeHi && inHi - best.x <= slack) Edge(f, inHi, sInHi, outHi, sOutHi, tol, kInf);
  Best1 found = best;
  found.low = found.x - (edgeLo ? inLo : lo) <= slack;
  found.high = (edgeHi ? inHi : hi) - found.x <= slack;
  return found;
}

namespace {

// The BFGS update of the inverse-Hessian estimate B by the step s and the change y of the
// gradient: B <- (I - r*s*y')B(I - r*y*s') + r*s*s', r = 1/(y's), made only when y's > 0.
void Bfgs(double (&B)[2][2], const double *s, const double *y) noexcept {
  const double sy = s[0] * y[0] + s[1] * y[1];
  if (!(sy > 0.0)) return;
  const double r = 1.0 / sy;
  const double By[2] = {B[0][0] * y[0] + B[0][1] * y[1], B[1][0] * y[0] + B[1][1] * y[1]};
  const double yBy = y[0] * By[0] + y[1] * By[1];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) B[i][j] = B[i][j] - r * (s[i] * By[j] + By[i] * s[j]) + (r * r * yBy + r) * s[i] * s[j];
}

}  // namespace

Best2 QuasiNewton2(FunctionRef<Sample1(const double *)> sample, FunctionRef<Slope2(const double *)> slope,
                   const double *box0, const double *box1, const double *start, double cap, double tol) noexcept {
  double lo[2] = {box0[0], box0[1]}, hi[2] = {box1[0], box1[1]};  // the box, narrowed at the edge of the limit
  auto value = [&](const double *x) { return sample(x).f; };
  double x[2] = {Clamp(start[0], lo[0], hi[0]), Clamp(start[1], lo[1], hi[1])};
  double fx = value(x);
  if (!(fx < kInf)) return {{x[0], x[1]}, kInf};
  Slope2 s = slope(x);
  double B[2][2] = {{0, 0}, {0, 0}};  // the inverse-Hessian estimate, once BFGS has taken over
  bool learning = false;
  // The multiplicative steps' logarithms of the last far step, to learn how fast each falls.
  double lastX[2] = {0, 0}, lastLog[2] = {0, 0};
  bool lastFar[2] = {false, false};
  double lastS[2] = {0, 0}, lastY[2] = {0, 0};  // the last step and the change of the gradient
  for (int iteration = 0; iteration < 100; ++iteration) {
    bool held[2];
    for (int j = 0; j < 2; ++j) held[j] = (x[j] <= lo[j] && s.g[j] > 0.0) || (x[j] >= hi[j] && s.g[j] < 0.0);
    if (held[0] && held[1]) break;
    // Far from the optimum, where a gradient is large beside its curvature, the multiplicative
    // step with the curvature of this point; near it, BFGS, started from that curvature.
    bool far = false;
    for (int j = 0; j < 2; ++j)
      if (!held[j] && !(std::fabs(s.g[j]) <= kFar * s.curvature[j])) far = true;
    double d[2];
    if (far) {
      // ln(1 - g/c) falls to 0 at the optimum; where it has been seen at two points, its slope
      // turns the step into a secant step towards that 0.
      for (int j = 0; j < 2; ++j) {
        const double ratio = s.curvature[j] > 0.0 ? 1.0 - s.g[j] / s.curvature[j] : (s.g[j] > 0.0 ? 0.0 : 1.0 + cap);
        const bool inside = ratio > Exp(-cap) && ratio < Exp(cap);
        const double step = inside ? Log(ratio) : (ratio > 1.0 ? cap : -cap);
        d[j] = step;
        if (inside && lastFar[j] && std::fabs(x[j] - lastX[j]) > kSecantBase) {
          const double fall = (lastLog[j] - step) / (x[j] - lastX[j]);
          if (fall > kSecantSlopes[0] && fall < kSecantSlopes[1]) d[j] = step / fall;
        }
        lastFar[j] = inside;
        lastX[j] = x[j];
        lastLog[j] = step;
        if (held[j]) d[j] = 0.0;
      }
    } else {
      if (!learning) {  // from the curvature here, and what the last step taught of the coupling
        learning = true;
        B[0][0] = 1.0 / s.curvature[0];
        B[1][1] = 1.0 / s.curvature[1];
        B[0][1] = B[1][0] = 0.0;
        if (iteration > 0) Bfgs(B, lastS, lastY);
      }
      if (held[0] || held[1]) {  // the free coordinate alone, on the restricted Hessian
        const int j = held[0] ? 1 : 0, o = 1 - j;
        const double det = B[0][0] * B[1][1] - B[0][1] * B[1][0];
        d[j] = -s.g[j] * (det / B[o][o]);
        d[o] = 0.0;
      } else {
        d[0] = -(B[0][0] * s.g[0] + B[0][1] * s.g[1]);
        d[1] = -(B[1][0] * s.g[0] + B[1][1] * s.g[1]);
      }
      if (!(s.g[0] * d[0] + s.g[1] * d[1] < 0.0))  // not downhill: the diagonal step
        for (int j = 0; j < 2; ++j) d[j] = held[j] ? 0.0 : -s.g[j] / s.curvature[j];
    }
    double big = std::fmax(std::fabs(d[0]), std::fabs(d[1]));
    if (big > cap) {
      for (double &dj : d) dj = dj * (cap / big);
      big = cap;
    }
    if (big < tol) break;  // the step is within the tolerance: converged

    double t = 1.0, xt[2] = {x[0], x[1]}, ft = kInf, tBeyond = 0.0;
    Sample1 sBeyond{kInf, kInf};
    bool accepted = false;
    for (; t * big >= tol; ) {
      xt[0] = Clamp(x[0] + t * d[0], lo[0], hi[0]);
      xt[1] = Clamp(x[1] + t * d[1], lo[1], hi[1]);
      if (xt[0] == x[0] && xt[1] == x[1]) break;
      const Sample1 st = sample(xt);
      ft = st.f;
      if (st.Beyond()) {
        tBeyond = t;
        sBeyond = st;
      }
      const double slopeAlong = s.g[0] * (xt[0] - x[0]) + s.g[1] * (xt[1] - x[1]);
      if (ft <= fx + 1e-4 * slopeAlong) {
        accepted = true;
        if (tBeyond > t) {
          // The step fell short of a point past the limit: the edge along the line, where f is
          // lower still, is the step; the coordinate that moves most on it is held there.
          double tIn = t;
          Sample1 sIn = st;
          auto along = [&](double u) {
            const double y[2] = {Clamp(x[0] + u * d[0], lo[0], hi[0]), Clamp(x[1] + u * d[1], lo[1], hi[1])};
            return sample(y);
          };
          if (Edge(along, tIn, sIn, tBeyond, sBeyond, tol / big, ft)) {
            if (sIn.f <= ft) {
              t = tIn;
              ft = sIn.f;
              xt[0] = Clamp(x[0] + t * d[0], lo[0], hi[0]);
              xt[1] = Clamp(x[1] + t * d[1], lo[1], hi[1]);
            }
            const int j = std::fabs(xt[0] - x[0]) >= std::fabs(xt[1] - x[1]) ? 0 : 1;
            if (xt[j] > x[j]) hi[j] = xt[j];
            else lo[j] = xt[j];
          }
        }
        break;
      }
      // The minimum of the parabola through f(x), its slope and f(xt), within [0.1t, 0.5t].
      double next = 0.5 * t;
      if (ft < kInf) {
        const double g0 = s.g[0] * d[0] + s.g[1] * d[1];
        const double curve = ft - fx - t * g0;
        if (curve > 0.0) next = Clamp(-g0 * t * t / (2.0 * curve), 0.1 * t, 0.5 * t);
      }
      t = next;
    }
    if (!accepted) break;  // no step lowers f beyond its rounding: as good as it gets
    const Slope2 st = slope(xt);
    lastS[0] = xt[0] - x[0];
    lastS[1] = xt[1] - x[1];
    lastY[0] = st.g[0] - s.g[0];
    lastY[1] = st.g[1] - s.g[1];
    if (learning) Bfgs(B, lastS, lastY);
    x[0] = xt[0];
    x[1] = xt[1];
    fx = ft;
    s = st;
  }
  return {{x[0], x[1]}, fx};
}

namespace {

struct Vertex {
  double x[2], f;
};

}  // namespace

Best2 Simplex2(FunctionRef<double(const double *)> f, const double *lo, const double *hi, const double *start,
               double side, double tol, int budget) noexcept {
  int used = 0;
  auto at = [&](double a, double b) {
    Vertex v{{Clamp(a, lo[0], hi[0]), Clamp(b, lo[1], hi[1])}, kInf};
    v.f = f(v.x);
    ++used;
    return v;
  };
  Vertex best = at(start[0], start[1]);
  for (int pass = 0; pass < 2; ++pass, side *= 0.01) {
    // A vertex beside the best along each axis, on the side that stays inside the box.
    const double s0 = best.x[0] + side <= hi[0] ? side : -side, s1 = best.x[1] + side <= hi[1] ? side : -side;
    Vertex p[3] = {best, at(best.x[0] + s0, best.x[1]), at(best.x[0], best.x[1] + s1)};
    while (used < budget) {
      for (int i = 1; i < 3; ++i)  // ascending f, stable
        for (int j = i; j > 0 && p[j].f < p[j - 1].f; --j) {
          const Vertex t = p[j];
          p[j] = p[j - 1];
          p[j - 1] = t;
        }
      double size = 0.0;
      for (int i = 1; i < 3; ++i)
        for (int j = 0; j < 2; ++j) size = std::fmax(size, std::fabs(p[i].x[j] - p[0].x[j]));
      if (size < tol) break;
      const double c[2] = {0.5 * (p[0].x[0] + p[1].x[0]), 0.5 * (p[0].x[1] + p[1].x[1])};
      auto toward = [&](double k) { return at(c[0] + k * (c[0] - p[2].x[0]), c[1] + k * (c[1] - p[2].x[1])); };
      const Vertex r = toward(1.0);
      if (r.f < p[0].f) {
        const Vertex e = toward(2.0);
        p[2] = e.f < r.f ? e : r;
      } else if (r.f < p[1].f) {
        p[2] = r;
      } else {
        const Vertex k = r.f < p[2].f ? toward(0.5) : toward(-0.5);
        if (k.f < std::fmin(r.f, p[2].f)) {
          p[2] = k;
        } else {  // shrink towards the best
          for (int i = 1; i < 3; ++i) p[i] = at(0.5 * (p[0].x[0] + p[i].x[0]), 0.5 * (p[0].x[1] + p[i].x[1]));
        }
      }
    }
    for (const Vertex &v : p)
      if (v.f < best.f) best = v;
  }
  return {{best.x[0], best.x[1]}, best.f};
}

}  // namespace tavrel
