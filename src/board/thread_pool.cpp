#include <tetrastereo/board/thread_pool.h>

#include <pthread.h>
#include <sched.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <tetrastereo/board/parallel_chunks.h>

namespace tetrastereo {
namespace {

// Holds a started thread, with an arena of the allocator's of its own,
// until the gate opens.
struct Gate {
  std::mutex guard;
  std::condition_variable opened;
  bool open = false;
};

void* holdUntilOpen(void* gate) {
  void* volatile taken = std::malloc(64);
  std::free(taken);
  auto& held = *static_cast<Gate*>(gate);
  std::unique_lock<std::mutex> lock(held.guard);
  held.opened.wait(lock, [&] { return held.open; });
  return nullptr;
}

// The pool's workers start one another once the work has begun, where a
// thread that cannot start (no memory for its stack, a limit on threads)
// would end the process (std::terminate); here it is an error of the
// caller's, thrown before the work: as many threads of the workers' stack,
// started together.
void proveWorkersCanStart(int workers) {
  Gate gate;
  std::vector<pthread_t> started;
  started.reserve(static_cast<std::size_t>(workers));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, workerStackBytes());
  int error = 0;
  while (error == 0 && static_cast<int>(started.size()) < workers) {
    pthread_t thread;
    error = pthread_create(&thread, &attributes, holdUntilOpen, &gate);
    if (error == 0) started.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  {
    const std::lock_guard<std::mutex> lock(gate.guard);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  if (error != 0)
    throw std::system_error(error, std::generic_category(),
                            "cannot start " + std::to_string(workers + 1) + " threads");
}

// Starts the arena's workers at once, just after they were proven to fit,
// so that none is left to start later, when the run's own memory may have
// taken their room: one task for each thread the arena can have, each held
// until all have come (or a while has passed, on a machine too busy to
// start them; those start as the work needs them).
void startEveryWorker(tbb::task_arena& arena, int threads) {
  std::atomic<int> arrived{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, threads, 1),
        [&](const tbb::blocked_range<int>&) {
          arrived.fetch_add(1);
          while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        tbb::simple_partitioner());
  });
}

// One arena for the thread count in use, kept from call to call.
tbb::task_arena& arenaFor(int threads) {
  static std::mutex guard;
  static std::unique_ptr<tbb::task_arena> arena;
  static int arenaThreads = 0;
  const std::lock_guard<std::mutex> lock(guard);
  if (!arena || arenaThreads != threads) {
    // TBB gives no arena more threads than its parallelism allows.
    const int reachable = std::min(
        threads, static_cast<int>(tbb::global_control::active_value(
                     tbb::global_control::max_allowed_parallelism)));
    proveWorkersCanStart(reachable - 1);
    arena = std::make_unique<tbb::task_arena>(threads);
    arenaThreads = threads;
    startEveryWorker(*arena, reachable);
  }
  return *arena;
}

void runOnThreads(int threads, std::int64_t chunks,
                  const std::function<void(std::int64_t chunk)>& run) {
  arenaFor(threads).execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::int64_t>(0, chunks, 1),
        [&](const tbb::blocked_range<std::int64_t>& range) {
          for (std::int64_t c = range.begin(); c != range.end(); ++c) run(c);
        },
        tbb::simple_partitioner());
  });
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

std::uint64_t workerStackBytes() {
  return tbb::global_control::active_value(tbb::global_control::thread_stack_size);
}

int usableCpus() {
  const int cpus = affinityCpus();
  const auto quota = cgroupCpuQuota("/proc/self/mountinfo", "/proc/self/cgroup", "/");
  return quota ? std::min(cpus, *quota) : cpus;
}

}  // namespace tetrastereo
