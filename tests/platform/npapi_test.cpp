#include "platform/npapi/npapi.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(NpapiTest, ErrorCodesAndModesHaveTheirInterfaceValues) {
    const struct {
        int value, expected;
    } cases[] = {
        {NPERR_NO_ERROR, 0},
        {NPERR_GENERIC_ERROR, 1},
        {NPERR_INVALID_INSTANCE_ERROR, 2},
        {NPERR_INVALID_FUNCTABLE_ERROR, 3},
        {NPERR_OUT_OF_MEMORY_ERROR, 5},
        {NPERR_INCOMPATIBLE_VERSION_ERROR, 8},
        {NP_EMBED, 1},
        {NP_FULL, 2},
        {NP_NORMAL, 1},
        {NPPVpluginNameString, 1},
        {NPPVpluginDescriptionString, 2},
        {NPWindowTypeWindow, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
}

// Each slot of `slots` from `first` on directly follows the one before it.
template <size_t N>
void expectEachSlotFollowsTheOneBefore(const size_t (&slots)[N], size_t first, const char* table) {
    for (size_t i = first; i < N; ++i)
        EXPECT_EQ(slots[i], slots[i - 1] + sizeof(void*)) << table << " slot " << i;
}

// Host and plug-in agree on a table only if every slot stays in its place: each slot directly
// follows the one before it.
TEST(NpapiTest, FunctionTablesKeepTheirSlotOrder) {
    const size_t plugin[] = {
        offsetof(NPPluginFuncs, version),   offsetof(NPPluginFuncs, newp),
        offsetof(NPPluginFuncs, destroy),   offsetof(NPPluginFuncs, setwindow),
        offsetof(NPPluginFuncs, newstream), offsetof(NPPluginFuncs, destroystream),
        offsetof(NPPluginFuncs, asfile),    offsetof(NPPluginFuncs, writeready),
        offsetof(NPPluginFuncs, write),     offsetof(NPPluginFuncs, print),
        offsetof(NPPluginFuncs, event),     offsetof(NPPluginFuncs, urlnotify),
        offsetof(NPPluginFuncs, javaClass), offsetof(NPPluginFuncs, getvalue),
        offsetof(NPPluginFuncs, setvalue)};
    EXPECT_EQ(plugin[0], sizeof(uint16_t));
    EXPECT_EQ(plugin[1], (4 + alignof(void*) - 1) / alignof(void*) * alignof(void*));
    expectEachSlotFollowsTheOneBefore(plugin, 2, "plug-in");

    const size_t host[] = {
        offsetof(NPNetscapeFuncs, geturl),         offsetof(NPNetscapeFuncs, posturl),
        offsetof(NPNetscapeFuncs, requestread),    offsetof(NPNetscapeFuncs, newstream),
        offsetof(NPNetscapeFuncs, write),          offsetof(NPNetscapeFuncs, destroystream),
        offsetof(NPNetscapeFuncs, status),         offsetof(NPNetscapeFuncs, uagent),
        offsetof(NPNetscapeFuncs, memalloc),       offsetof(NPNetscapeFuncs, memfree),
        offsetof(NPNetscapeFuncs, memflush),       offsetof(NPNetscapeFuncs, reloadplugins),
        offsetof(NPNetscapeFuncs, getJavaEnv),     offsetof(NPNetscapeFuncs, getJavaPeer),
        offsetof(NPNetscapeFuncs, geturlnotify),   offsetof(NPNetscapeFuncs, posturlnotify),
        offsetof(NPNetscapeFuncs, getvalue),       offsetof(NPNetscapeFuncs, setvalue),
        offsetof(NPNetscapeFuncs, invalidaterect), offsetof(NPNetscapeFuncs, invalidateregion),
        offsetof(NPNetscapeFuncs, forceredraw)};
    EXPECT_EQ(offsetof(NPNetscapeFuncs, version), sizeof(uint16_t));
    expectEachSlotFollowsTheOneBefore(host, 1, "host");
}

}  // namespace
