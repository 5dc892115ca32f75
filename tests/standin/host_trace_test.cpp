// Every called host function is implemented and reachable by name, and traces its call in
// the runner's --trace format.
#include <set>

#include "scene_fixtures.h"
#include "standin/registry.h"

namespace {

using namespace standin;
using HostTraceTest = scenefixtures::StandinTest;

// The scene functions must have unique names, real addresses and a lookup that returns the same
// address. The names in the plug-in's two call lists are then checked against the scene and module
// functions together.
TEST_F(HostTraceTest, EveryCalledFunctionIsImplementedAndLookedUpByName) {
    std::set<std::string> implemented;
    for (const HostFunction& f : sceneFunctions()) {
        // The second member of the insert result is false when the name was already in the set,
        // which exposes a function registered twice.
        EXPECT_TRUE(implemented.insert(f.name).second) << "twice: " << f.name;
        EXPECT_NE(f.address, nullptr) << f.name;
        EXPECT_EQ(lookup(f.name, 0), f.address) << f.name;
    }
    // Module functions join by name alone, so a repeat among them passes unnoticed here.
    for (const HostFunction& f : moduleFunctions()) implemented.insert(f.name);
// Both lists hand each entry to this macro as return type, name and arguments. Just the name is
// used, turned into a string for the set.
#define CHECK_IMPLEMENTED(ret, name, args) \
    EXPECT_TRUE(implemented.count(#name)) << #name " has no implementation";
    TENVIK_CALLED_HOST_FUNCTIONS(CHECK_IMPLEMENTED)
    TENVIK_CALLED_SERVICES(CHECK_IMPLEMENTED)
#undef CHECK_IMPLEMENTED
}

TEST_F(HostTraceTest, CallsAreTracedInTheRunnerFormat) {
    // Ids follow the order of adding, so the expected lines show the mesh as 1 and the effect as
    // 2.
    HostObject mesh = addObject(scenefixtures::twoTriangles("Cloth"));
    HostObject effect = addEffect("Relax", {mesh});
    std::vector<std::string> lines = traced([&] {
        double v = 0;
        double m[16];
        int32_t n = 0;
        uint32_t index = 0;
        int32_t extra = 0;
        double one = 1.0;
        fxChannelSetup(effect, "Pull", 0, 4, 1.0, nullptr, nullptr, 0);
        fxChannelsGet(effect, 0, 1.0, &v, 0);
        fxChannelsGet(mesh, 40, 2.5, m, 0x80000000u);
        // Values passed in are traced themselves, so this array shows as [1], while buffers the
        // host fills show as out.
        fxChannelsSet(mesh, 12, &one, 0x80000000u);
        fxKeyChannelsSet(mesh, 0, 12, &one, 0);
        fxMatrixGet(mesh, 50, 1.0, m, 1);
        fxMeshNumPoints(mesh, &n, 0);
        fxMeshPoly(mesh, 0, &index, 1, &n, &extra, 0);
        fxToolCreate("Null", "Tenvik_Collision", 0, 0);
        fxDataSet(effect, "TenvikDataKey", 0, &v);
        fxFrameGet();
        useful_FetchTargetList(effect, 0);
        {
            // Per-point calls write no line of their own; the count line appears when this scope
            // ends, so it must end inside the traced lambda.
            PluginCallScope scope;
            double p[3];
            fxMeshPoint(mesh, 0, p, 1);
            fxMeshPoint(mesh, 1, p, 1);
            fxDisplacePoint(mesh, 0, 0, 0, 0);
        }
    });
    // The whole list is compared, so an extra line or another order fails. The flag 0x80000000
    // must print unsigned, as 2147483648, and 1.0 prints as 1.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "fxChannelSetup 2 \"Pull\" 0 4 1 null null 0",
                         "fxChannelsGet 2 0 1 out 0",
                         "fxChannelsGet 1 40 2.5 out 2147483648",
                         "fxChannelsSet 1 12 [1] 2147483648",
                         "fxKeyChannelsSet 1 0 12 [1] 0",
                         "fxMatrixGet 1 50 1 out 1",
                         "fxMeshNumPoints 1 out 0",
                         "fxMeshPoly 1 0 out 1 out out 0",
                         "fxToolCreate \"Null\" \"Tenvik_Collision\" 0 0",
                         "fxDataSet 2 \"TenvikDataKey\" 0 ptr",
                         "fxFrameGet",
                         "useful_FetchTargetList 2 0",
                         "# per-point calls: fxMeshPoint=2 fxMeshPointWeight=0 fxDisplacePoint=1",
                     }));
}

// Each message or callback into the plug-in writes the count of its own per-point calls when
// it ends; a callback nested in a message (one target of a scan) writes its own line, and the
// message's line counts only what it made outside the callback.
int32_t readTwoPoints(HostObject, void*, HostObject target, void*) {
    // Two reads and one displacement for each target give the 2 and 1 in the callback's count
    // line.
    double p[3];
    fxMeshPoint(target, 0, p, 1);
    fxMeshPoint(target, 1, p, 1);
    fxDisplacePoint(target, 0, p[0], p[1], p[2]);
    return 1;
}

// The scan traces itself first, then each of the two targets adds its callback's line, and the
// message's line comes last because its scope closes last.
TEST_F(HostTraceTest, PerPointCallsAreCountedPerMessageAndPerCallback) {
    HostObject first = addObject(scenefixtures::twoTriangles("A"));
    HostObject second = addObject(scenefixtures::twoTriangles("B"));
    HostObject effect = addEffect("Relax", {first, second});
    std::vector<std::string> lines = traced([&] {
        PluginCallScope message;
        float w = 0;
        fxMeshPointWeight(first, 0, 1, 2, &w, 0);
        fxEffectTargetScan(effect, readTwoPoints, nullptr, 0);
        // This read comes after the scan on purpose: with the one before it, the message must
        // total 2, so the nested callbacks may neither reset nor add to its count.
        fxMeshPointWeight(first, 1, 1, 2, &w, 0);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "fxEffectTargetScan 3 ptr null 0",
                         "# per-point calls: fxMeshPoint=2 fxMeshPointWeight=0 fxDisplacePoint=1",
                         "# per-point calls: fxMeshPoint=2 fxMeshPointWeight=0 fxDisplacePoint=1",
                         "# per-point calls: fxMeshPoint=0 fxMeshPointWeight=2 fxDisplacePoint=0",
                     }));
    // A message that made none writes no line.
    EXPECT_TRUE(traced([] { PluginCallScope message; }).empty());
}

// A bound name the stand-in host does not implement answers with a stub that is traced by
// name and reported on standard error.
TEST_F(HostTraceTest, UnprovidedFunctionsAreReportedAndTraced) {
    // No name is fixed here: the test takes the last one in the last name group that neither
    // function list implements, so it keeps working as functions are added.
    std::set<std::string> implemented;
    for (const HostFunction& f : sceneFunctions()) implemented.insert(f.name);
    for (const HostFunction& f : moduleFunctions()) implemented.insert(f.name);
    std::string name;
    for (const char* known : nameGroups().back().names)
        if (!implemented.count(known)) name = known;
    // Once every name in that group is implemented, the test stops here, having no stub left to
    // call.
    ASSERT_FALSE(name.empty());
    // The lookup is given the bit of the group the name came from. The stub is called without
    // arguments, whatever the real function takes.
    auto stub = reinterpret_cast<intptr_t (*)()>(lookup(name.c_str(), nameGroups().back().bit));
    ASSERT_NE(stub, nullptr);
    // Capture begins after the lookup, so the exact comparison below covers what the call itself
    // prints.
    testing::internal::CaptureStderr();
    std::vector<std::string> lines = traced([&] { EXPECT_EQ(stub(), 0); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              name + " not provided by the stand-in host\n");
    // A stub's trace line is the bare name, with no arguments after it.
    EXPECT_EQ(lines, (std::vector<std::string>{name}));
}

}  // namespace
