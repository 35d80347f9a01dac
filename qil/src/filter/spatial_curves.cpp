/* The built-in curves of the spatial look-up table. Control value 127 and
 * 128 leave samples as they are; lower values brighten, higher ones darken,
 * each curve v above 128 the mirror image of curve 255 - v. A brightening
 * curve v (16 to 127) rises in a straight line from 0 to its knee value
 * (about 120 to 127) at input v, then bends up to 255. The curves are made
 * from a few measured anchor curves: between two anchors the knee value is
 * blended linearly, and so is the shape of the bend, taken as the remaining
 * distance to white (255 - y) / (255 - knee value) over the normalised
 * distance (x - v) / (255 - v) from the knee, through a monotone cubic. */
#include <math.h>

#include <array>
#include <vector>

#include "filter/spatial_lut.h"

namespace {

struct Point {
  double x, y;
};

struct Anchor {
  int v;    /* the curve it describes */
  int knee; /* where the straight line ends (v, or 16 for the darkest curve) */
  double kneeValue;
  std::vector<Point> bend; /* (input, output) points past the knee */
};

/* Measured points of the anchor curves. The curve for controls 0 to 15
 * (listed as v 15) has its knee at 16. */
const Anchor kAnchors[] = {
    {15, 16, 128.0, {{32, 209}, {64, 249}, {96, 255}}},
    {16, 16, 120.0, {{32, 203}, {64, 248}, {96, 254}, {128, 255}}},
    {31, 31, 124.0, {{63, 207}, {95, 238}, {127, 249}, {159, 253}, {191, 255}}},
    {32, 32, 124.0, {{64, 206}, {96, 237}, {128, 249}, {160, 253}, {192, 255}}},
    {64, 64, 125.9, {{96, 177}, {128, 209}, {160, 230}, {192, 242}, {224, 250}}},
    {95, 95, 126.0, {{127, 165}, {159, 196}, {191, 220}, {223, 240}, {239, 248}}},
    {96, 96, 126.0, {{128, 165}, {160, 195}, {192, 220}, {224, 240}}},
    {127, 127, 127.0, {}},
};

/* A monotone cubic (Fritsch-Carlson) through points of increasing x. */
class MonotoneCubic {
 public:
  explicit MonotoneCubic(std::vector<Point> p) : p_(std::move(p)), m_(p_.size()) {
    const size_t n = p_.size();
    std::vector<double> d(n - 1);
    for (size_t k = 0; k + 1 < n; ++k) d[k] = (p_[k + 1].y - p_[k].y) / (p_[k + 1].x - p_[k].x);
    m_[0] = d[0];
    m_[n - 1] = d[n - 2];
    for (size_t k = 1; k + 1 < n; ++k) {
      if (d[k - 1] * d[k] <= 0) {
        m_[k] = 0;
        continue;
      }
      const double h0 = p_[k].x - p_[k - 1].x, h1 = p_[k + 1].x - p_[k].x;
      const double w1 = 2 * h1 + h0, w2 = h1 + 2 * h0;
      m_[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
    /* Flat segments stay flat. */
    for (size_t k = 0; k + 1 < n; ++k)
      if (d[k] == 0) m_[k] = m_[k + 1] = 0;
  }

  double operator()(double x) const {
    size_t k = 0;
    while (k + 2 < p_.size() && x > p_[k + 1].x) ++k;
    const double h = p_[k + 1].x - p_[k].x, t = (x - p_[k].x) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p_[k].y + (t3 - 2 * t2 + t) * h * m_[k] +
           (-2 * t3 + 3 * t2) * p_[k + 1].y + (t3 - t2) * h * m_[k + 1];
  }

 private:
  std::vector<Point> p_;
  std::vector<double> m_;
};

/* An anchor's bend as remaining distance to white over normalised
 * distance from the knee. */
MonotoneCubic bendOf(const Anchor &a) {
  std::vector<Point> p{{0.0, 1.0}};
  const double span = 255.0 - a.knee, rise = 255.0 - a.kneeValue;
  for (const Point &q : a.bend) p.push_back({(q.x - a.knee) / span, (255.0 - q.y) / rise});
  p.push_back({1.0, 0.0});
  return MonotoneCubic(p);
}

/* Curve v (15 to 127) at every input. */
void makeCurve(int v, uint8_t *curve) {
  size_t b = 1;
  while (kAnchors[b].v < v) ++b;
  const Anchor &hi = kAnchors[b], &lo = kAnchors[b > 0 && hi.v != v ? b - 1 : b];
  const double t = hi.v == lo.v ? 1.0 : static_cast<double>(v - lo.v) / (hi.v - lo.v);
  const int knee = v == 15 ? 16 : v;
  const double kneeValue = lo.kneeValue + t * (hi.kneeValue - lo.kneeValue);
  const MonotoneCubic bendLo = bendOf(lo), bendHi = bendOf(hi);
  for (int x = 0; x < 256; ++x) {
    double y;
    if (x <= knee) {
      y = kneeValue * x / knee;
    } else {
      const double u = (x - knee) / (255.0 - knee);
      const double r = (1 - t) * bendLo(u) + t * bendHi(u);
      y = 255.0 - (255.0 - kneeValue) * r;
    }
    y = floor(y + 0.5);
    curve[x] = static_cast<uint8_t>(y < 0 ? 0 : y > 255 ? 255 : y);
  }
}

std::array<uint8_t, 65536> buildCurves() {
  std::array<uint8_t, 65536> c{};
  for (int v = 15; v <= 127; ++v) makeCurve(v, &c[v * 256]);
  for (int v = 0; v < 15; ++v)
    for (int x = 0; x < 256; ++x) c[v * 256 + x] = c[15 * 256 + x];
  for (int v = 128; v < 256; ++v)
    for (int x = 0; x < 256; ++x) c[v * 256 + x] = static_cast<uint8_t>(255 - c[(255 - v) * 256 + (255 - x)]);
  return c;
}

}  // namespace

const uint8_t *qil_builtinSpatialCurves() {
  static const std::array<uint8_t, 65536> curves = buildCurves();
  return curves.data();
}
