// The stand-in host's stored blocks, driven as the plug-in's save and load would drive them.
#include "scene_fixtures.h"

namespace {

using namespace standin;
using BlocksHostTest = scenefixtures::StandinTest;

// The round trip takes two contexts: the first starts with no block and returns what was saved,
// the second is handed that result to load from. Ball is deleted between them, so one stored name
// no longer leads to an object.
TEST_F(BlocksHostTest, SavedItemsComeBackInOrderWithObjectsByName) {
    HostObject ball = addObject(scenefixtures::null("Ball"));
    HostObject cube = addObject(scenefixtures::null("Cube"));
    std::vector<std::string> lines;
    StoredBlockDesc saved = withBlockContext(nullptr, [&](void* context) {
        // The trace is taken inside the context because the block calls need one. A failed ASSERT
        // in here leaves just the inner lambda, so the test body goes on.
        lines = traced([&] {
            void* block = fxFormatNew(context, "TenvikData", 0);
            ASSERT_NE(block, nullptr);
            const int32_t selection[3] = {1, 1, 0};
            fxArgSaveInt(block, "Iterations", 5, 0);
            fxArgSaveWeight(block, "StregthWeightTool", selection, 0);
            fxArgSaveInt(block, "CollisionItemsNum", 2, 0);
            fxArgSaveObj(block, "CollisionItem_0", cube, 0x10000000);
            fxArgSaveObj(block, "CollisionItem_1", ball, 0x10000000);
            fxArgSaveInt(block, "Iterations", 6, 0);  // saved again: keeps its place
        });
    });
    EXPECT_EQ(lines[0], "fxFormatNew ptr \"TenvikData\" 0");
    EXPECT_EQ(lines[2], "fxArgSaveWeight ptr \"StregthWeightTool\" [1,1,0] 0");
    // Objects are traced by id and flags in decimal: Cube was added second, so it shows as 2, and
    // 0x10000000 shows as 268435456.
    EXPECT_EQ(lines[4], "fxArgSaveObj ptr \"CollisionItem_0\" 2 268435456");
    // Six saves give five items, since the second save of Iterations replaced 5 with 6 at index 0
    // instead of appending.
    ASSERT_EQ(saved.items.size(), 5u);
    EXPECT_EQ(saved.items[0].first, "Iterations");
    EXPECT_EQ(saved.items[0].second.intValue, 6);
    EXPECT_EQ(saved.items[1].second.kind, StoredItem::Kind::Weight);
    EXPECT_EQ(saved.items[1].second.weight, (std::array<int32_t, 3>{1, 1, 0}));
    EXPECT_EQ(saved.items[3].second.objectName, "Cube");
    EXPECT_EQ(saved.items[3].second.flags, 0x10000000u);
    EXPECT_EQ(saved.items[4].second.objectName, "Ball");

    // Loading the saved block answers every item; objects by their ids in this scene.
    deleteObject(ball);
    withBlockContext(&saved, [&](void* context) {
        void* block = fxFormatGet(context, "TenvikData");
        ASSERT_NE(block, nullptr);
        int32_t iterations = 0, count = 0;
        int32_t selection[3] = {0, 0, 0};
        // Starting second at 77 lets the check for 0 below prove that the load wrote its output
        // for the deleted object rather than leaving it alone.
        HostObject first = 0, second = 77;
        EXPECT_EQ(fxArgLoadInt(block, "Iterations", &iterations), 1);
        fxArgLoadWeight(block, "StregthWeightTool", selection);
        fxArgLoadInt(block, "CollisionItemsNum", &count);
        fxArgLoadObj(block, "CollisionItem_0", &first);
        fxArgLoadObj(block, "CollisionItem_1", &second);
        EXPECT_EQ(iterations, 6);
        EXPECT_EQ(selection[1], 1);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(first, cube);
        EXPECT_EQ(second, 0u);  // the object is gone
    });
}

// The outputs start at 41, 4 and 9, all different from the stored 3 and from zero, so an unwanted
// write or a clearing would show.
TEST_F(BlocksHostTest, MissingKeysTypesAndHandlesLeaveTheOutputUntouched) {
    StoredBlockDesc given;
    StoredItem count;
    count.kind = StoredItem::Kind::Int;
    count.intValue = 3;
    given.items.push_back({"CollisionItemsNum", count});
    withBlockContext(&given, [&](void* context) {
        void* block = fxFormatGet(context, "TenvikData");
        EXPECT_EQ(fxFormatGet(context, "Other"), nullptr);
        int32_t value = 41;
        int32_t selection[3] = {4, 4, 4};
        HostObject object = 9;
        EXPECT_EQ(fxArgLoadInt(block, "Iterations", &value), 0);
        EXPECT_EQ(fxArgLoadWeight(block, "CollisionItemsNum", selection), 0);  // an Int item
        EXPECT_EQ(fxArgLoadObj(block, "CollisionItem_0", &object), 0);
        EXPECT_EQ(fxArgLoadInt(nullptr, "CollisionItemsNum", &value), 0);
        EXPECT_EQ(fxArgLoadInt(context, "CollisionItemsNum", &value), 0);  // not a block
        EXPECT_EQ(fxArgLoadInt(block, nullptr, &value), 0);
        // The same variable went through four failing integer loads (absent key, null block,
        // context as block, null key), so one check covers them all.
        EXPECT_EQ(value, 41);
        EXPECT_EQ(selection[0], 4);
        EXPECT_EQ(object, 9u);
        // Saves report failure with 0 too, here for a null block and then for a null selection on
        // a valid block.
        EXPECT_EQ(fxArgSaveInt(nullptr, "Iterations", 1, 0), 0);
        EXPECT_EQ(fxArgSaveWeight(block, "StregthWeightTool", nullptr, 0), 0);
    });
    // Outside a message there is no context.
    int stray = 0;
    // A pointer that is not null but is no context either must be refused just as null is.
    EXPECT_EQ(fxFormatNew(&stray, "TenvikData", 0), nullptr);
    EXPECT_EQ(fxFormatGet(nullptr, "TenvikData"), nullptr);
}

TEST_F(BlocksHostTest, FormatNewStartsTheBlockAfresh) {
    StoredBlockDesc given;
    StoredItem old;
    given.items.push_back({"Stale", old});
    StoredBlockDesc saved = withBlockContext(&given, [&](void* context) {
        void* block = fxFormatNew(context, "TenvikData", 0);
        // After fxFormatNew, fxFormatGet in the same context finds the new block, not the one the
        // context was given.
        EXPECT_EQ(block, fxFormatGet(context, "TenvikData"));
        fxArgSaveInt(block, "Iterations", 5, 0);
    });
    // Had the old block been kept, Stale would still be here and the size would be 2.
    ASSERT_EQ(saved.items.size(), 1u);
    EXPECT_EQ(saved.items[0].first, "Iterations");
}

}  // namespace
