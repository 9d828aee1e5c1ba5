/*
 * Checks that a filter pass spread over worker threads gives the same pixels as filter_rows on one
 * thread. filter_prepare comes before each pass to take in the picture and mark what changed;
 * filter_pool_run then splits the work or, when there is little of it, keeps it on the calling
 * thread. Threads start on the first run, not in filter_pool_init, and the pool's counters show
 * which way a pass went.
 */
#include "present/filter_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/present/alloc_hook.h"
#include "tests/present/picture_util.h"

namespace {

struct PoolFixture : ::testing::Test {
    FilterPool pool{};
    ScreenFilter sf{};
    // The workers run on this filter's buffers, so the pool is stopped before they are freed.
    void TearDown() override {
        filter_pool_stop(&pool);
        filter_free(&sf);
    }
};

// Sizes are compared first because the byte count comes from a alone; only with equal sizes does
// it fit b as well. Both outputs must exist.
bool outputs_equal(const ScreenFilter* a, const ScreenFilter* b) {
    if (filter_output_width(a) != filter_output_width(b) ||
        filter_output_height(a) != filter_output_height(b)) {
        return false;
    }
    const size_t n = static_cast<size_t>(filter_output_width(a)) * filter_output_height(a);
    return std::memcmp(a->output, b->output, n * sizeof(uint32_t)) == 0;
}

struct ParallelCase {
    int filter;
    int colors;
    int factor;
};

// ParallelCase{2, 1, 9} becomes LcdGreyF9. filter and colors index the two tables, so a value of 3
// would need a new entry, and gtest wants each name in a suite to be unique.
std::string parallel_name(const ::testing::TestParamInfo<ParallelCase>& p) {
    static const char* const kFilters[] = {"None", "Dots", "Lcd"};
    static const char* const kColors[] = {"Original", "Grey", "Green"};
    return std::string(kFilters[p.param.filter]) + kColors[p.param.colors] + "F" +
           std::to_string(p.param.factor);
}

class ParallelPass : public PoolFixture, public ::testing::WithParamInterface<ParallelCase> {};

// The bands must add up to exactly the single-threaded picture, for full and incremental passes.
TEST_P(ParallelPass, MatchesSingleThread) {
    const ParallelCase& c = GetParam();
    filter_pool_init(&pool, 4);
    // About 250000 output pixels, so that every full pass is worth spreading.
    int side = 500 / c.factor;
    TestPicture p = mixed_picture(side, side, static_cast<uint32_t>(c.factor));
    // Both filters live through all three frames, so frame 0 is a full pass and frames 1 and 2
    // redo only what the scattered changes touch.
    ScreenFilter single{};
    for (int frame = 0; frame < 3; frame++) {
        if (frame > 0) scatter_changes(&p, 20, static_cast<uint32_t>(frame));
        ASSERT_TRUE(filter_prepare(&single, p.pixels.data(), side, side, side, c.filter, c.colors, c.factor));
        const int64_t single_cells = filter_rows(&single, 0, single.height);
        ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), side, side, side, c.filter, c.colors, c.factor));
        const int passes = pool.parallel_passes;
        const int64_t cells = filter_pool_run(&pool, &sf);
        if (frame == 0) {
            EXPECT_EQ(pool.parallel_passes, passes + 1) << "the full pass ran on one thread";
        }
        EXPECT_TRUE(outputs_equal(&single, &sf)) << "frame " << frame;
        // Each band reuses only its own cells, so the bands may compute a few more.
        EXPECT_GE(cells, single_cells);
    }
    // Three for the whole test, not three a frame: the threads stay for later passes.
    EXPECT_EQ(pool.threads_started, 3);
    filter_free(&single);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelPass,
                         ::testing::Values(ParallelCase{0, 1, 1}, ParallelCase{0, 2, 1},
                                           ParallelCase{1, 0, 1}, ParallelCase{1, 0, 2},
                                           ParallelCase{1, 1, 3}, ParallelCase{1, 2, 4},
                                           ParallelCase{1, 0, 7}, ParallelCase{1, 0, 16},
                                           ParallelCase{2, 0, 1}, ParallelCase{2, 1, 2},
                                           ParallelCase{2, 2, 3}, ParallelCase{2, 0, 4},
                                           ParallelCase{2, 1, 9}, ParallelCase{2, 0, 16}),
                         parallel_name);

struct WorkerCountCase {
    int processors;
    int workers;
};

class PoolWorkers : public PoolFixture, public ::testing::WithParamInterface<WorkerCountCase> {};

// The workers number one less than the processors, at most 3: one processor gives none and the
// pass stays with the caller, while 4 and 64 both give 3.
TEST_P(PoolWorkers, OneProcessorIsLeftForTheCaller) {
    const WorkerCountCase& c = GetParam();
    filter_pool_init(&pool, c.processors);
    // -1 means that no run has settled the number yet, unlike 0, which is a settled pool without
    // workers.
    EXPECT_EQ(pool.worker_count, -1);
    EXPECT_EQ(pool.threads_started, 0);
    const TestPicture p = mixed_picture(160, 144, 9);
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 160, 144, 160, kFilterLcd, kColorsOriginal, 4));
    filter_pool_run(&pool, &sf);
    EXPECT_EQ(pool.worker_count, c.workers);
    EXPECT_EQ(pool.threads_started, c.workers);
    EXPECT_EQ(pool.parallel_passes, c.workers > 0 ? 1 : 0);

    ScreenFilter single{};
    ASSERT_TRUE(filter_prepare(&single, p.pixels.data(), 160, 144, 160, kFilterLcd, kColorsOriginal, 4));
    filter_rows(&single, 0, 144);
    EXPECT_TRUE(outputs_equal(&single, &sf));
    filter_free(&single);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolWorkers,
                         ::testing::Values(WorkerCountCase{1, 0}, WorkerCountCase{2, 1},
                                           WorkerCountCase{4, 3}, WorkerCountCase{64, 3}));

TEST_F(PoolFixture, SmallPassStaysOnCallingThread) {
    filter_pool_init(&pool, 4);
    TestPicture p = mixed_picture(192, 290, 4);
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 192, 290, 192, kFilterDots, kColorsOriginal, 4));
    filter_pool_run(&pool, &sf);
    ASSERT_EQ(pool.parallel_passes, 1);
    // One changed pixel: nine cells of 16 sub-pixels are far below the threshold.
    p.at(50, 50) ^= 0xFFFFFF;
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 192, 290, 192, kFilterDots, kColorsOriginal, 4));
    // The pixel and its eight neighbours make 9 * 16 = 144 sub-pixels, against 192 * 290 * 16 =
    // 890880 in the full pass.
    EXPECT_EQ(sf.dirty_count, 9);
    const int64_t cells = filter_pool_run(&pool, &sf);
    EXPECT_GE(cells, 1);
    EXPECT_LE(cells, 9);
    EXPECT_EQ(pool.parallel_passes, 1);
}

TEST_F(PoolFixture, WorkerThatCannotBeMadeIsLeftOut) {
    filter_pool_init(&pool, 4);
    const TestPicture p = mixed_picture(160, 144, 1);
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 160, 144, 160, kFilterLcd, kColorsOriginal, 4));
    {
        // The single grant goes to the first worker and the second is refused, so one worker
        // shares the pass with the caller. filter_prepare must stay outside this scope, or it
        // would use up the grant.
        ScopedFailingAlloc refuse(1);
        filter_pool_run(&pool, &sf);
    }
    EXPECT_EQ(pool.worker_count, 1);
    EXPECT_EQ(pool.threads_started, 1);
    EXPECT_EQ(pool.parallel_passes, 1);
}

TEST(ProcessPool, RunsAFullPass) {
    ScreenFilter sf{};
    ScreenFilter single{};
    const TestPicture p = mixed_picture(192, 290, 8);
    ASSERT_TRUE(filter_prepare(&sf, p.pixels.data(), 192, 290, 192, kFilterDots, kColorsGreen, 4));
    ASSERT_TRUE(filter_prepare(&single, p.pixels.data(), 192, 290, 192, kFilterDots, kColorsGreen, 4));
    filter_run_parallel(&sf);
    filter_rows(&single, 0, single.height);
    EXPECT_TRUE(outputs_equal(&single, &sf));
    // The number depends on the machine, so only its bounds can be checked; 0 or more also shows
    // that the run has settled it.
    EXPECT_GE(filter_process_pool()->worker_count, 0);
    EXPECT_LE(filter_process_pool()->worker_count, kFilterMaxWorkers);
    filter_free(&sf);
    filter_free(&single);
}

}  // namespace
