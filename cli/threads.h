// How many threads a run takes: by the frame's size, so that a small frame
// never waits on threads that cost more than they save, and never more than
// the system lets start.
#ifndef VELMORA_CLI_THREADS_H
#define VELMORA_CLI_THREADS_H

#include <string>

namespace cli {

struct ThreadPlan {
  int workers = 0;       // the passes' and the conversions' threads; 0: the calling thread alone
  bool overlap = false;  // reading and writing on threads of their own
  // Threads this plan starts beside the calling thread: the pool of the
  // passes and conversions, and the reader and the writer.
  int Extra() const { return (workers > 1 ? workers - 1 : 0) + (overlap ? 2 : 0); }
};

// A frame costs its pixels over the threads, and every thread's waking and
// waiting once a pass: the best count grows with the square root of the
// pixels, one thread to so many pixels of a square frame's side.
constexpr int kSidePerThread = 64;
// Past this many, the frames' memory traffic sets the pace and every further
// thread only adds a wake to each pass.
constexpr int kMostUsefulThreads = 8;
// From this many pixels a frame, reading and writing on threads of their own
// pays for handing each frame over. On Windows a hand-over costs more (under
// wine a wake is a round trip to its server).
#ifdef _WIN32
constexpr long long kOverlapPixels = 1 << 17;
#else
constexpr long long kOverlapPixels = 1 << 15;
#endif

// requested: --threads N, or kAutoThreads (up to cores). N is taken as
// given; 0 runs everything on the calling thread.
ThreadPlan PlanThreads(int requested, int cores, long long pixels);

// The plan cut down to the threads the system lets start now (a limit on
// processes, or the address space of a 32-bit process at a large frame);
// *note says so where it had to.
ThreadPlan FitThreads(ThreadPlan plan, std::string* note);

// How many of `wanted` threads can run at once, found by starting them.
int StartableThreads(int wanted);

}  // namespace cli

#endif  // VELMORA_CLI_THREADS_H
