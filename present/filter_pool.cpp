/*
 * Splits one filter pass into bands of rows, one for each worker and the last for the calling
 * thread. Workers start on the first run and then sleep between passes, woken through their own
 * lock and condition variable. A run returns only after every band is done, so the filter is no
 * longer in use by then. The pool holds a single job, so runs on one pool must not overlap.
 */
#include "present/filter_pool.h"

#include <new>

#include "present/present_alloc.h"

// One worker's signals: the flags stand for the start and done events, both reset by their waiter.
struct FilterWorker {
    std::mutex lock;
    // Used in both directions, for start and for done; the predicates tell the waiters which
    // signal has come.
    std::condition_variable wake;
    bool start;
    bool done;
    bool quit;
    int32_t first;
    int32_t end;
    int64_t computed;
    FilterPool* pool;
    std::thread thread;
};

namespace {

void worker_loop(FilterWorker* w) {
    for (;;) {
        int first;
        int end;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            // The flag is tested before sleeping, so a start set before the worker gets here is
            // not lost.
            w->wake.wait(hold, [w] { return w->start || w->quit; });
            if (w->quit) return;
            w->start = false;
            first = w->first;
            end = w->end;
        }
        // Runs without the lock. The job was written before start was set under that lock, so the
        // worker sees the current one.
        const int64_t computed = filter_rows(w->pool->job, first, end);
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->computed = computed;
            w->done = true;
        }
        w->wake.notify_all();
    }
}

void start_workers(FilterPool* pool) {
    // Eight processors give min(7, 3) = 3 workers; one processor gives none, and every pass stays
    // on the caller.
    const int wanted = pool->processors - 1 < kFilterMaxWorkers ? pool->processors - 1 : kFilterMaxWorkers;
    pool->worker_count = 0;
    for (int j = 0; j < wanted; j++) {
        void* block = present_alloc(sizeof(FilterWorker));
        // A failed allocation just leaves a smaller pool, as the bands are cut by worker_count.
        if (!block) break;
        FilterWorker* w = new (block) FilterWorker{};
        w->pool = pool;
        w->thread = std::thread(worker_loop, w);
        pool->workers[j] = w;
        pool->worker_count++;
        pool->threads_started++;
    }
}

}  // namespace

void filter_pool_init(FilterPool* pool, int processors) {
    *pool = FilterPool{};
    pool->processors = processors;
    pool->worker_count = -1;
}

int64_t filter_pool_run(FilterPool* pool, ScreenFilter* sf) {
    if (pool->worker_count < 0) start_workers(pool);
    const int n = pool->worker_count;
    const int64_t f = sf->factor;
    const int h = sf->height;
    // At factor 4 the workers are used from 12500 dirty cells, since 16 * 12500 = 200000.
    if (n == 0 || f * f * sf->dirty_count < kFilterParallelWork) return filter_rows(sf, 0, h);

    pool->job = sf;
    pool->parallel_passes++;
    for (int j = 0; j < n; j++) {
        FilterWorker* w = pool->workers[j];
        {
            std::lock_guard<std::mutex> hold(w->lock);
            // Neighbouring bands share the same formula for their boundary, so no row is lost or
            // done twice. For h = 145 and n = 3 the workers take 0-36, 36-72 and 72-108, and the
            // caller 108-145.
            w->first = j * h / (n + 1);
            w->end = (j + 1) * h / (n + 1);
            w->start = true;
        }
        w->wake.notify_all();
    }
    int64_t computed = filter_rows(sf, n * h / (n + 1), h);
    for (int j = 0; j < n; j++) {
        FilterWorker* w = pool->workers[j];
        std::unique_lock<std::mutex> hold(w->lock);
        w->wake.wait(hold, [w] { return w->done; });
        w->done = false;
        computed += w->computed;
    }
    pool->job = nullptr;
    return computed;
}

void filter_pool_stop(FilterPool* pool) {
    for (int j = 0; j < pool->worker_count; j++) {
        FilterWorker* w = pool->workers[j];
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->quit = true;
        }
        w->wake.notify_all();
        w->thread.join();
        // The worker was built by placement new, so it is destroyed by hand, and only once its
        // thread has been joined.
        w->~FilterWorker();
        present_release(w);
        pool->workers[j] = nullptr;
    }
    // Lets a later run start workers again.
    pool->worker_count = -1;
}

FilterPool* filter_process_pool() {
    // Built on first use and kept, with its threads, until the process ends.
    static FilterPool* pool = [] {
        static FilterPool storage;
        const unsigned reported = std::thread::hardware_concurrency();
        filter_pool_init(&storage, reported > 0 ? static_cast<int>(reported) : 1);
        return &storage;
    }();
    return pool;
}

int64_t filter_run_parallel(ScreenFilter* sf) { return filter_pool_run(filter_process_pool(), sf); }
