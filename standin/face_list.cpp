/*
 * Keeps the faces of a mesh as one flat run of corner indices. While every face has the same
 * vertex count, that count alone tells where a face lies; the first face that differs makes append
 * store an end for each face. Copies of a list can share storage, so a change goes through own(),
 * which splits it off first.
 */
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "standin/scene_desc.h"

namespace standin {

// Sizes are compared first because std::equal reads as many corners from b as a has.
bool operator==(FaceCorners a, FaceCorners b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

FaceList::FaceList(std::initializer_list<std::vector<uint32_t>> faces) {
    for (const auto& face : faces) push_back(face);
}

FaceList::FaceList(const std::vector<std::vector<uint32_t>>& faces) {
    size_t corners = 0;
    for (const auto& face : faces) corners += face.size();
    reserve(faces.size(), corners);
    for (const auto& face : faces) push_back(face);
}

// Call this before any write: it creates missing storage and copies storage that another list also
// holds, so that list does not change.
FaceList::Storage& FaceList::own() {
    if (!data_)
        data_ = std::make_shared<Storage>();
    else if (data_.use_count() > 1)
        data_ = std::make_shared<Storage>(*data_);
    return *data_;
}

void FaceList::append(const uint32_t* indices, size_t count) {
    // Checked before own(), so a face that is refused leaves the list as it was.
    const size_t before = cornerCount();
    // Face ends are 32-bit, as the host's polygon indices are.
    if (count > UINT32_MAX - before) throw std::length_error("a face list holds at most 2^32 - 1 corners");
    Storage& s = own();
    const uint32_t* held = s.corners.data();
    // std::less orders pointers into unrelated arrays, which a plain < does not promise.
    if (count && !std::less<const uint32_t*>()(indices, held) &&
        std::less<const uint32_t*>()(indices, held + s.corners.size())) {
        // A face of this very list: copied first, as growing may move it.
        std::vector<uint32_t> copy(indices, indices + count);
        s.corners.insert(s.corners.end(), copy.begin(), copy.end());
    } else {
        s.corners.insert(s.corners.end(), indices, indices + count);
    }
    if (s.faces == 0) s.arity = count;
    if (s.ends.empty() && count != s.arity) {
        // The first face of another vertex count: from here on every face's end is stored.
        s.ends.reserve(s.faces + 1);
        // After two quads, a triangle first stores the ends 4 and 8, then its own end 11 below.
        for (size_t f = 1; f <= s.faces; ++f) s.ends.push_back(static_cast<uint32_t>(f * s.arity));
    }
    if (!s.ends.empty() || count != s.arity) s.ends.push_back(static_cast<uint32_t>(before + count));
    ++s.faces;
}

void FaceList::reserve(size_t faces, size_t corners) {
    Storage& s = own();
    if (!s.ends.empty()) s.ends.reserve(faces);
    s.corners.reserve(corners);
}

FaceList::operator std::vector<std::vector<uint32_t>>() const {
    std::vector<std::vector<uint32_t>> faces;
    faces.reserve(size());
    for (FaceCorners face : *this) faces.emplace_back(face.begin(), face.end());
    return faces;
}

bool operator==(const FaceList& a, const FaceList& b) {
    if (a.size() != b.size() || a.cornerCount() != b.cornerCount() ||
        !std::equal(a.corners(), a.corners() + a.cornerCount(), b.corners()))
        return false;
    // Equal corners can still be cut differently: 3 + 4 and 4 + 3 both hold 7, but face 1 starts
    // at 3 in one and at 4 in the other.
    for (size_t i = 1; i < a.size(); ++i)
        if (a.cornersBefore(i) != b.cornersBefore(i)) return false;
    return true;
}

bool operator==(const FaceList& a, const std::vector<std::vector<uint32_t>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace standin
