// The host's own transform arithmetic and keyed values.
//
// The host builds world transforms from the same channels the plug-in reads, with the same
// formulas evaluated in the same order (left to right as written), so that a world point
// from fxMeshPoint(..., 1) and the plug-in's own transform of a rest point agree bit for bit.
#include <cmath>

#include "standin/scene_state.h"

namespace standin {

namespace {

// Where a frame falls among a track's keys: the two neighbouring keys and the fraction
// between them, or a single key when the frame lies on or outside the ends.
template <typename T>
struct Bracket {
    const T* low = nullptr;
    const T* high = nullptr;
    double t = 0.0;
};

template <typename T>
Bracket<T> bracket(const std::map<double, T>& keys, double frame) {
    Bracket<T> b;
    if (keys.empty()) return b;
    auto first = keys.begin();
    auto last = std::prev(keys.end());
    if (!(frame > first->first)) {  // also a NaN frame
        b.low = &first->second;
        return b;
    }
    if (frame >= last->first) {
        b.low = &last->second;
        return b;
    }
    auto high = keys.upper_bound(frame);
    auto low = std::prev(high);
    if (low->first == frame) {
        b.low = &low->second;
        return b;
    }
    b.low = &low->second;
    b.high = &high->second;
    b.t = (frame - low->first) / (high->first - low->first);
    return b;
}

// a + (b - a)·t wherever b - a is a finite number (the result then lies between the keys);
// where it overflows (keys 1e308 and -1e308) the weighted sum a·(1 - t) + b·t, which does not.
double lerp(double a, double b, double t) {
    const double span = b - a;
    if (std::isfinite(span) || !std::isfinite(a) || !std::isfinite(b)) return a + span * t;
    return a * (1.0 - t) + b * t;
}

}  // namespace

double trackValue(const ScalarTrack& track, double frame) {
    Bracket<double> b = bracket(track.keys, frame);
    if (!b.low) return 0.0;
    if (!b.high) return *b.low;
    return lerp(*b.low, *b.high, b.t);
}

Point trackValue(const PointTrack& track, double frame) {
    Bracket<Point> b = bracket(track.keys, frame);
    if (!b.low) return {0, 0, 0};
    if (!b.high) return *b.low;
    return {lerp((*b.low)[0], (*b.high)[0], b.t), lerp((*b.low)[1], (*b.high)[1], b.t),
            lerp((*b.low)[2], (*b.high)[2], b.t)};
}

std::vector<double> trackValue(const Track<std::vector<double>>& track, double frame) {
    Bracket<std::vector<double>> b = bracket(track.keys, frame);
    if (!b.low) return {};
    if (!b.high) return *b.low;
    std::vector<double> out(b.low->size());
    for (size_t i = 0; i < out.size(); ++i) {
        double high = i < b.high->size() ? (*b.high)[i] : (*b.low)[i];
        out[i] = lerp((*b.low)[i], high, b.t);
    }
    return out;
}

Matrix identityMatrix() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix localMatrix(const std::array<double, 12>& c, const double* origin) {
    const double heading = c[3], pitch = c[4], bank = c[5];
    const double sx = c[6], sy = c[7], sz = c[8];
    const double ch = std::cos(heading), sh = std::sin(heading);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cb = std::cos(bank), sb = std::sin(bank);
    Matrix m;
    m[0] = sx * (ch * cb + sh * sp * sb);
    m[1] = sx * cp * sb;
    m[2] = sx * (ch * sp * sb - sh * cb);
    m[3] = 0;
    m[4] = sy * (sh * sp * cb - ch * sb);
    m[5] = sy * cp * cb;
    m[6] = sy * (sh * sb + ch * sp * cb);
    m[7] = 0;
    m[8] = sz * sh * cp;
    m[9] = -sz * sp;
    m[10] = sz * ch * cp;
    m[11] = 0;
    m[12] = c[0] - origin[0];
    m[13] = c[1] - origin[1];
    m[14] = c[2] - origin[2];
    m[15] = 1;
    return m;
}

Matrix multiplyMatrix(const Matrix& a, const Matrix& b) {
    Matrix out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                             a[i * 4 + 2] * b[2 * 4 + j];
    for (int j = 0; j < 3; ++j)
        out[12 + j] = a[12] * b[0 * 4 + j] + a[13] * b[1 * 4 + j] + a[14] * b[2 * 4 + j] +
                      b[12 + j];
    out[3] = 0;
    out[7] = 0;
    out[11] = 0;
    out[15] = 1;
    return out;
}

Point transformByMatrix(const Matrix& m, const Point& p) {
    return {p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
            p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
            p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
}

}  // namespace standin
