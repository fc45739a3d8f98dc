// The computing threads of an exact-odds computation, watched by the thread
// that called it.
#pragma once

#include "common/thread_exit.hpp"
#include "odds/core/budget.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::odds {

// Runs `work` on `count` threads while the calling thread calls `watch()`
// about every 50 ms until they are done. The first thread starts alone: a
// small computation is over before the others would have started. A `watch`
// that throws, or an error in a computing thread, stops the rest; the first
// error is rethrown once every thread has ended. Threads the system refuses
// (a limit of threads or of address space) are done without: the work runs
// on those that started, and only when not even one can start is that an
// error. When the runtime ends the calling thread inside `watch`, the
// computing threads still use this frame: they are stopped and joined before
// the unwinding goes on.
template <class Work, class Watch>
void run_on_threads(unsigned count, Control &ctl, Work &&work, Watch &&watch)
{
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    std::exception_ptr error;
    std::vector<std::thread> threads;
    threads.reserve(count);
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) {
            error = std::move(e);
        }
        ctl.stop.store(true);
    };
    auto body = [&] {
        try {
            work();
        }
        catch (...) {
            fail(std::current_exception());
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    };
    // Starts up to n more threads; false when the system refused one.
    auto spawn = [&](unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++running;
            }
            try {
                threads.emplace_back(body);
            }
            catch (const std::system_error &) {
                std::lock_guard<std::mutex> lock(mutex);
                --running;
                return false;
            }
        }
        return true;
    };
    auto done_within = [&](std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex);
        return finished.wait_for(lock, wait, [&] { return running == 0; });
    };
    auto join = [&] {
        for (auto &t : threads) {
            t.join();
        }
    };
    try {
        if (!spawn(1)) {
            throw OddsError("no thread could be started for the computation (the system "
                            "refused it: too many threads, or too little address space)");
        }
        if (!done_within(std::chrono::milliseconds(2))) {
            spawn(count - 1);
            while (!done_within(std::chrono::milliseconds(50))) {
                watch();
            }
        }
    }
    catch (const qpy::ThreadExit &) {
        ctl.stop.store(true);
        join();
        throw;
    }
    catch (...) {
        fail(std::current_exception());
    }
    join();
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace quillon::odds
