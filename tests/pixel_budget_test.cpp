// The bound on pictures decoded whole at one time across a batch's workers.

#include <atomic>
#include <optional>
#include <thread>

#include "test_support.h"

// The host's reading of pictures is built with the tovin command.
#ifdef TOVIN_CLI_FILE
#include "pixel_budget.h"

namespace tovintest {
namespace {

using tovincli::BudgetAllows;
using tovincli::PixelBudget;
using tovincli::PixelShare;

// A picture starts when it fits beside what is held, or when nothing is held
// (any picture, however large, runs alone); sums near the top of the range do
// not wrap.
TEST(PixelBudget, APictureStartsWhenItFitsOrRunsAlone) {
    const struct {
        uint64_t held, wanted, limit;
        bool allowed;
    } cases[] = {
        {0, 50, 100, true},      {50, 50, 100, true},     {51, 50, 100, false},
        {0, 500, 100, true},     {1, 500, 100, false},    {100, 0, 100, true},
        {10, UINT64_MAX, 100, false}, {UINT64_MAX - 5, 10, UINT64_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BudgetAllows(c.held, c.wanted, c.limit), c.allowed)
            << c.held << " held, " << c.wanted << " wanted, limit " << c.limit;
}

// Shares are given back when they go, moved or not; a worker that does not fit
// waits until another gives its share back.
TEST(PixelBudget, SharesAreHeldUntilTheyGoAndAWorkerWaitsForThem) {
    PixelBudget budget(100);
    {
        PixelShare first = budget.Take(60);
        PixelShare moved = std::move(first);
        EXPECT_EQ(budget.Held(), 60u);
        PixelShare second;
        second = budget.Take(40);
        EXPECT_EQ(budget.Held(), 100u);
        second = PixelShare();
        EXPECT_EQ(budget.Held(), 60u);
    }
    EXPECT_EQ(budget.Held(), 0u);

    std::optional<PixelShare> held(budget.Take(70));
    std::atomic<bool> started{false}, took{false};
    std::thread waiting([&] {
        started = true;
        PixelShare share = budget.Take(70);
        took = true;
    });
    while (!started) std::this_thread::yield();
    // Whatever the scheduling, the second share cannot be had yet.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(took);
    held.reset();
    waiting.join();
    EXPECT_TRUE(took);
    EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
}  // namespace tovintest

#endif  // TOVIN_CLI_FILE
