// Starts several threads at one moment, so that what they do overlaps as much as it can, and
// joins them all.
//
//   testsupport::runTogether(4, [&](int thread) { ... });
#pragma once

#include <latch>
#include <thread>
#include <vector>

namespace testsupport {

// Runs body(t) for t = 0 ... threads - 1, each on a thread of its own, all released at once.
// Returns when every thread has ended.
template <typename Body>
void runTogether(int threads, const Body& body) {
  std::latch start(threads);
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&start, &body, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (std::thread& thread : running) thread.join();
}

}  // namespace testsupport
