#include <tetrastereo/board/fatal.h>

#include <gtest/gtest.h>

#include <string>

#include <tetrastereo/board/tetra_board.h>
#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::runInChild;

// The library's conditions reach a driver that installs the throwing handler
// as exceptions on its own thread, with the defined message and status; the
// default handler ends the process with them.
TEST(FatalHandler, ThrowingHandlerHandsTheConditionToTheCaller) {
  setFatalHandler(throwFatalError);
  try {
    TetraBoard board(3, 2, 2, 5.0, BoardSetup{nullptr});
    board.fetchTetra(1, 0, 1);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "the Tetra that you requested is neither odd nor even, aborted\n");
    EXPECT_EQ(e.condition().status, 1);
  }
  setFatalHandler(nullptr);
  const auto ended = runInChild([] {
    TetraBoard board(3, 2, 2, 5.0, BoardSetup{nullptr});
    board.fetchTetra(1, 0, 1);
  });
  EXPECT_EQ(ended.output, "the Tetra that you requested is neither odd nor even, aborted\n");
  EXPECT_EQ(ended.status, 1);
}

void returningHandler(const FatalCondition&) {}

TEST(FatalHandler, HandlerThatReturnsIsFollowedByTheDefaultEnding) {
  const auto ended = runInChild([] {
    setFatalHandler(returningHandler);
    TetraBoard board(3, 2, 2, 5.0, BoardSetup{nullptr});
    board.fluctuate(2.0);
  });
  EXPECT_EQ(ended.output, "randomIntensity too large, should be within -1 and 1, aborted\n");
  EXPECT_EQ(ended.status, 1);
}

}  // namespace
}  // namespace tetrastereo
