// DOS's memory functions at their edges, as MS-DOS gives them: 48h, 49h and 4Ah with too much
// asked, a segment that is no block, and a block that cannot grow as far as asked; 58h's
// strategies (first, best and last fit).
#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace pc {
namespace {

TEST(DosMemory, AllocateFreeAndResizeAtTheirEdges) {
    const test::Run run = test::run_fixture("MEMCALLS.COM");
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.standard_output(),
              "resize own 1000h: ok \r\n"
              "PSP top kept\r\n"  // PSP:0002 is what EXEC gave, whatever the block becomes
              "allocate FFFFh: error 0008 \r\n"
              "allocate L: ok \r\n"
              "allocate 100h: error 0008 0000 \r\n"
              "free it: ok \r\n"
              "free a non-block: error 0009 \r\n"
              // No memory control block: the arena is taken for destroyed, BX as it was.
              "resize a non-block: error 0007 1234 \r\n"
              // BX the most the block can have, own and free behind: 1000h + 1 + L.
              "resize own FFFFh, BX-L: error 0008 1001 \r\n"
              // ... which it has been given: nothing is left to allocate.
              "allocate 100h after: error 0008 0000 \r\n"
              "resize own 1000h: ok \r\n"
              "allocate 100h after shrink: ok \r\n"
              // 58h: the strategy kept and followed.
              "strategy: ok 0000 \r\n"
              "strategy: ok 0002 \r\n"
              "last fit ends at the top: yes\r\n"
              "best fit takes the smaller hole: yes\r\n"
              "strategy 3: error 0001 \r\n");
}

}  // namespace
}  // namespace pc
