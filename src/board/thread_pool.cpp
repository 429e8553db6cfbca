#include <tetrastereo/board/thread_pool.h>

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <tetrastereo/board/parallel_chunks.h>

namespace tetrastereo {
namespace {

// The pause instructions a waiting thread watches a counter for before it
// sleeps, 11 microseconds on a Zen 5 core: the passes of a measure's waves
// follow one another about as closely, and a watch catches the next one
// without the kernel's wake-up, while a longer wait costs the processor
// nothing.
constexpr int kWatchedPauses = 512;

// Returns once `value` is no longer `old`.
template <class T>
void waitWhile(const std::atomic<T>& value, T old) {
  for (int i = 0; i < kWatchedPauses && value.load() == old; ++i) _mm_pause();
  value.wait(old);
}

// Threads that wait for a pass asleep in the kernel, on a futex (an atomic's
// wait), after a watch of some microseconds. A pass wakes them; the caller
// and every thread that joins in time take its chunks in order, one atomic
// increment each, and the pass ends when its last chunk is done, whether or
// not every thread woke for it, so that a thread the system is slow to run
// delays nothing. The pass is open while its chunks are handed out; the
// caller closes it and waits for the threads inside it to leave before the
// next one is set up. The first exception of a chunk stops the running of
// chunks and reaches the caller.
class SleepingPool {
 public:
  // A thread that cannot start (no memory for its stack, a limit on
  // threads) is an error of the caller's: the ones started stop, and the
  // exception reaches it, never std::terminate.
  explicit SleepingPool(int threads) {
    try {
      for (int t = 1; t < threads; ++t) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~SleepingPool() { stop(); }

  void run(std::int64_t chunks, const std::function<void(std::int64_t chunk)>& body) {
    body_ = &body;
    chunks_ = chunks;
    next_.store(0);
    done_.store(0);
    failed_.store(false);
    failure_ = nullptr;
    open_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    takeChunks();
    for (std::int64_t done = done_.load(); done != chunks; done = done_.load())
      waitWhile(done_, done);
    open_.store(false);
    for (int inside = inside_.load(); inside != 0; inside = inside_.load())
      waitWhile(inside_, inside);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void stop() {
    stopping_ = true;
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void takeChunks() {
    for (std::int64_t c = next_.fetch_add(1); c < chunks_; c = next_.fetch_add(1)) {
      if (!failed_.load()) {
        try {
          (*body_)(c);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failureGuard_);
          if (!failure_) failure_ = std::current_exception();
          failed_.store(true);
        }
      }
      if (done_.fetch_add(1) + 1 == chunks_) done_.notify_one();
    }
  }

  void work() {
    std::uint64_t seen = 0;
    for (;;) {
      waitWhile(generation_, seen);
      seen = generation_.load();
      if (stopping_) return;
      inside_.fetch_add(1);
      if (open_.load()) takeChunks();
      if (inside_.fetch_sub(1) == 1) inside_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> done_{0};
  std::atomic<int> inside_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> failed_{false};
  const std::function<void(std::int64_t)>* body_ = nullptr;
  std::int64_t chunks_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex failureGuard_;
  std::exception_ptr failure_;
};

// One pool for the thread count in use, kept from call to call and never
// destroyed at the process's end, whose exit may come from one of its
// threads; made anew in a child process, which has none of its parent's
// threads. A pass that finds the pool taken, one started from within a chunk
// or from another thread at the same time, runs its chunks on its own
// thread: the same chunks, the same bits.
void runOnThreads(int threads, std::int64_t chunks,
                  const std::function<void(std::int64_t chunk)>& run) {
  static std::mutex guard;
  static SleepingPool* pool = nullptr;
  static int poolThreads = 0;
  static pid_t poolProcess = 0;
  std::unique_lock<std::mutex> lock(guard, std::try_to_lock);
  if (!lock.owns_lock()) {
    for (std::int64_t c = 0; c < chunks; ++c) run(c);
    return;
  }
  if (poolProcess != getpid()) {
    // The parent's threads do not exist here: its pool is left, not joined.
    pool = nullptr;
    poolProcess = getpid();
  }
  if (pool == nullptr || poolThreads != threads) {
    delete pool;
    pool = new SleepingPool(threads);
    poolThreads = threads;
  }
  pool->run(chunks, run);
}

int affinityCpus() {
  // A mask large enough for any machine this runs on.
  constexpr int kMostCpus = 1 << 16;
  cpu_set_t* mask = CPU_ALLOC(kMostCpus);
  const std::size_t size = CPU_ALLOC_SIZE(kMostCpus);
  int count = 0;
  if (mask && sched_getaffinity(0, size, mask) == 0) count = CPU_COUNT_S(size, mask);
  CPU_FREE(mask);
  if (count > 0) return count;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

bool hasOption(const std::string& list, const std::string& option) {
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (item == option) return true;
  return false;
}

// Where one hierarchy is mounted and which of its groups it shows there.
struct CgroupMount {
  std::filesystem::path mountPoint;
  std::string shownRoot;
};

// The mount of the unified hierarchy (v2) or of the one with the cpu
// controller (v1), from mountinfo: "ID PARENT MAJ:MIN ROOT POINT OPTIONS
// [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
std::optional<CgroupMount> findMount(const std::string& mountinfo, bool unified) {
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    const auto fields = words(line);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (unified ? type == "cgroup2" : (type == "cgroup" && hasOption(dash[3], "cpu")))
      return CgroupMount{fields[4], fields[3]};
  }
  return std::nullopt;
}

// The group's path in the hierarchy from /proc/self/cgroup: "0::PATH" for v2,
// "N:CONTROLLERS:PATH" with cpu among the controllers for v1.
std::optional<std::string> groupPath(const std::string& cgroupFile, bool unified) {
  std::ifstream in(cgroupFile);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (unified ? (line.compare(0, first, "0") == 0 && controllers.empty())
                : hasOption(controllers, "cpu"))
      return line.substr(second + 1);
  }
  return std::nullopt;
}

// The CPUs a group's quota gives, rounded up: "QUOTA PERIOD" or "max PERIOD"
// in cpu.max; a quota of -1 (none) in cpu.cfs_quota_us beside cpu.cfs_period_us.
std::optional<int> quotaIn(const std::filesystem::path& group, bool unified) {
  double quota = -1, period = 0;
  if (unified) {
    std::ifstream in(group / "cpu.max");
    std::string quotaText;
    if (!(in >> quotaText >> period) || quotaText == "max") return std::nullopt;
    quota = std::strtod(quotaText.c_str(), nullptr);
  } else {
    std::ifstream quotaIn(group / "cpu.cfs_quota_us"), periodIn(group / "cpu.cfs_period_us");
    if (!(quotaIn >> quota) || !(periodIn >> period)) return std::nullopt;
  }
  if (!(quota > 0) || !(period > 0)) return std::nullopt;
  return static_cast<int>(std::max(1.0, std::ceil(quota / period)));
}

}  // namespace

void useThreadPool() { setChunkExecutor(runOnThreads); }

std::optional<int> cgroupCpuQuota(const std::string& mountinfo, const std::string& cgroupFile,
                                  const std::string& root) {
  // Without its trailing separator, so that the walk up can tell the top.
  const auto clean = [](std::filesystem::path path) {
    path = path.lexically_normal();
    return path.has_filename() || path == path.root_path() ? path : path.parent_path();
  };
  std::optional<int> smallest;
  for (const bool unified : {true, false}) {
    const auto mount = findMount(mountinfo, unified);
    const auto path = groupPath(cgroupFile, unified);
    if (!mount || !path) continue;
    // The mount shows the hierarchy from its root on; a group outside it
    // (another namespace's view) is read at the mount point itself.
    std::string below = *path;
    if (mount->shownRoot != "/") {
      if (below.compare(0, mount->shownRoot.size(), mount->shownRoot) == 0)
        below = below.substr(mount->shownRoot.size());
      else
        below.clear();
    }
    const auto top = clean(std::filesystem::path(root) / mount->mountPoint.relative_path());
    auto group = clean(top / std::filesystem::path(below).relative_path());
    for (;;) {
      if (const auto quota = quotaIn(group, unified); quota && (!smallest || *quota < *smallest))
        smallest = quota;
      if (group == top || group == group.parent_path()) break;
      group = group.parent_path();
    }
  }
  return smallest;
}

// std::thread starts its threads with the default attributes, whose stack
// size glibc takes from the stack limit at the program's start.
std::uint64_t workerStackBytes() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

int usableCpus() {
  const int cpus = affinityCpus();
  const auto quota = cgroupCpuQuota("/proc/self/mountinfo", "/proc/self/cgroup", "/");
  return quota ? std::min(cpus, *quota) : cpus;
}

}  // namespace tetrastereo
