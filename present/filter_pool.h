// Worker threads that share a screen filter pass: each renders a disjoint band of source rows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "present/screen_filter.h"

constexpr int kFilterMaxWorkers = 3;
// Below this much work (f * f times the dirty cells) starting the workers costs more than it saves.
constexpr int64_t kFilterParallelWork = 200000;

struct FilterWorker;

struct FilterPool {
    int32_t processors;    // of the machine; the pool keeps one for the calling thread
    int32_t worker_count;  // -1 until the first parallel pass, then 0 to 3
    int32_t threads_started;
    int32_t parallel_passes;  // passes that used the workers
    FilterWorker* workers[kFilterMaxWorkers];
    // The job: written by the calling thread before any start signal.
    ScreenFilter* job;
};

// A pool for a machine with this many processors; no thread starts before the first pass.
void filter_pool_init(FilterPool* pool, int processors);
// Renders every row of the prepared filter, spread over the workers when there is enough work.
// Returns the number of cells computed.
int64_t filter_pool_run(FilterPool* pool, ScreenFilter* sf);
// Stops and joins the workers. The process-wide pool is never stopped; pools made by tests are.
void filter_pool_stop(FilterPool* pool);

// The process-wide pool, sized by the processors the system reports.
FilterPool* filter_process_pool();
// filter_pool_run on the process-wide pool.
int64_t filter_run_parallel(ScreenFilter* sf);
