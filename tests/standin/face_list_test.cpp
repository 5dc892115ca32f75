// The flat face list reads and is written like the vector of index vectors it replaces,
// and its copies share their indices until one of them changes.
#include <vector>

#include <gtest/gtest.h>

#include "standin/scene_desc.h"

namespace {

using standin::FaceList;
using Faces = std::vector<std::vector<uint32_t>>;

TEST(FaceList, ReadsAndIsWrittenAsAVectorOfFaces) {
    FaceList faces = {{0, 1, 2}, {2}, {}};
    faces.push_back({3, 4});
    faces.push_back(std::vector<uint32_t>{5, 6, 7, 8});
    std::vector<uint32_t> moved = {9, 9};
    faces.emplace_back(std::move(moved));
    faces.emplace_back(size_t(2), 1u);
    ASSERT_EQ(faces.size(), 7u);
    EXPECT_EQ(faces, (Faces{{0, 1, 2}, {2}, {}, {3, 4}, {5, 6, 7, 8}, {9, 9}, {1, 1}}));
    EXPECT_EQ(faces[4].size(), 4u);
    EXPECT_EQ(faces[4][3], 8u);
    EXPECT_TRUE(faces[2].empty());
    EXPECT_EQ(faces.back(), (std::vector<uint32_t>{1, 1}));

    size_t corners = 0;
    for (auto& face : faces)  // as with the vector it replaces, also by reference
        for (uint32_t index : face) corners += index < 10;
    EXPECT_EQ(corners, faces.cornerCount());

    const Faces copy = faces;  // back to the vector form
    EXPECT_EQ(FaceList(copy), faces);
    const std::vector<uint32_t>& first = faces[0];
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 1, 2}));
    FaceList assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == faces);
    assigned = {{1}};
    EXPECT_NE(assigned, faces);
    assigned.clear();
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(assigned, Faces{});
}

// Quads alone need no face ends; the first face of another count brings them in.
TEST(FaceList, FacesOfOneCountThenAnother) {
    FaceList faces = {{0, 1, 2, 3}, {4, 5, 6, 7}};
    const FaceList quads = faces;
    faces.push_back({8, 9, 10});
    faces.push_back({1, 2, 3, 4});
    EXPECT_EQ(faces, (Faces{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10}, {1, 2, 3, 4}}));
    EXPECT_EQ(faces.cornersBefore(3), 11u);
    EXPECT_EQ(quads, (Faces{{0, 1, 2, 3}, {4, 5, 6, 7}}));
    EXPECT_NE(FaceList({{0, 1}, {2, 3}}), FaceList({{0}, {1, 2, 3}}));
}

TEST(FaceList, CopiesShareUntilChanged) {
    FaceList a = {{0, 1, 2}, {2, 1, 3}};
    FaceList b = a;
    EXPECT_EQ(a.corners(), b.corners());  // one set of indices
    b.push_back({3, 0});
    EXPECT_EQ(a, (Faces{{0, 1, 2}, {2, 1, 3}}));
    EXPECT_EQ(b, (Faces{{0, 1, 2}, {2, 1, 3}, {3, 0}}));
    EXPECT_NE(a.corners(), b.corners());
}

TEST(FaceList, AppendsAFaceOfItself) {
    FaceList faces;
    faces.push_back({0, 1, 2});
    for (int k = 0; k < 100; ++k) faces.push_back(faces[faces.size() - 1]);  // the storage grows meanwhile
    ASSERT_EQ(faces.size(), 101u);
    for (const auto& face : faces) EXPECT_EQ(face, (std::vector<uint32_t>{0, 1, 2}));
}

}  // namespace
