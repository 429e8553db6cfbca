#include <tetrastereo/board/memory_allowance.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace tetrastereo {
namespace {

std::vector<std::string_view> fields(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = line.find(separator, start)) != std::string_view::npos;
       start = end + 1)
    if (separator != ' ' || end > start) parts.push_back(line.substr(start, end - start));
  if (separator != ' ' || start < line.size()) parts.push_back(line.substr(start));
  return parts;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  for (const std::string_view line : fields(text, '\n'))
    if (!line.empty()) result.push_back(line);
  return result;
}

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> readWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// A mounted cgroup hierarchy: version 2, or version 1 with the memory
// controller.
struct CgroupMount {
  bool version2;
  std::string root;  // the cgroup the mount shows at its mount point
  std::string mountPoint;
};

std::vector<CgroupMount> cgroupMounts(std::string_view mounts) {
  std::vector<CgroupMount> found;
  for (const std::string_view line : lines(mounts)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto parts = fields(line, ' ');
    std::size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    if (parts.size() < 5 || dash + 1 >= parts.size()) continue;
    const std::string_view type = parts[dash + 1];
    const std::string_view options = dash + 3 < parts.size() ? parts[dash + 3] : "";
    bool memory = false;
    for (const std::string_view option : fields(options, ','))
      if (option == "memory") memory = true;
    if (type == "cgroup2" || (type == "cgroup" && memory))
      found.push_back({type == "cgroup2", std::string(parts[3]), std::string(parts[4])});
  }
  return found;
}

// What one cgroup directory leaves: its limit less what its processes use,
// memory.max and memory.current in version 2 ("max" for no limit),
// memory.limit_in_bytes and memory.usage_in_bytes in version 1.
std::optional<std::uint64_t> leftIn(
    const std::string& directory, bool version2,
    const std::function<std::optional<std::string>(const std::string&)>& readFile) {
  const std::optional<std::string> limitText =
      readFile(directory + (version2 ? "/memory.max" : "/memory.limit_in_bytes"));
  const std::optional<std::uint64_t> limit = limitText ? wholeNumber(*limitText) : std::nullopt;
  if (!limit) return std::nullopt;
  const std::optional<std::string> usedText =
      readFile(directory + (version2 ? "/memory.current" : "/memory.usage_in_bytes"));
  const std::uint64_t used = usedText ? wholeNumber(*usedText).value_or(0) : 0;
  return *limit > used ? *limit - used : 0;
}

std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? a : b;
}

std::uint64_t pageSize() { return static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE)); }

// Field `field` of /proc/self/statm, in bytes: 0 the whole address space,
// 5 the data and the stack.
std::uint64_t mappedBytes(int field) {
  const std::optional<std::string> text = readWholeFile("/proc/self/statm");
  if (!text) return 0;
  const auto parts = fields(*text, ' ');
  if (static_cast<int>(parts.size()) <= field) return 0;
  const std::optional<std::uint64_t> pages = wholeNumber(parts[field]);
  return pages ? multiplyBytes(*pages, pageSize()) : 0;
}

// What a resource limit leaves beside what is already mapped under it.
std::optional<std::uint64_t> leftUnder(int resource, int statmField) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const std::uint64_t mapped = mappedBytes(statmField);
  const auto current = static_cast<std::uint64_t>(limit.rlim_cur);
  return current > mapped ? current - mapped : 0;
}

// What the kernel estimates can be had without swapping: free memory and
// the caches it can drop (MemAvailable of /proc/meminfo).
std::optional<std::uint64_t> availableMemory() {
  const std::optional<std::string> text = readWholeFile("/proc/meminfo");
  if (!text) return std::nullopt;
  for (const std::string_view line : lines(*text)) {
    const auto parts = fields(line, ' ');
    if (parts.size() == 3 && parts[0] == "MemAvailable:" && parts[2] == "kB")
      if (const std::optional<std::uint64_t> kilobytes = wholeNumber(parts[1]))
        return multiplyBytes(*kilobytes, 1024);
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t addBytes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kUncountableBytes : sum;
}

std::uint64_t multiplyBytes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kUncountableBytes : product;
}

std::optional<std::uint64_t> cgroupMemoryLeft(
    std::string_view cgroups, std::string_view mounts,
    const std::function<std::optional<std::string>(const std::string&)>& readFile) {
  std::optional<std::uint64_t> limit;
  const std::vector<CgroupMount> found = cgroupMounts(mounts);
  for (const std::string_view line : lines(cgroups)) {
    // hierarchy:controllers:path; version 2 has hierarchy 0 and no controllers.
    const auto parts = fields(line, ':');
    if (parts.size() < 3) continue;
    const bool version2 = parts[0] == "0" && parts[1].empty();
    bool memory = false;
    for (const std::string_view controller : fields(parts[1], ','))
      if (controller == "memory") memory = true;
    if (!version2 && !memory) continue;
    // The path may hold ':' itself.
    const std::string path(line.substr(parts[0].size() + parts[1].size() + 2));
    for (const CgroupMount& mount : found) {
      if (mount.version2 != version2) continue;
      std::string relative = path;
      if (mount.root != "/" && relative.compare(0, mount.root.size(), mount.root) == 0)
        relative.erase(0, mount.root.size());
      if (relative == "/") relative.clear();
      // The cgroup and each one above it, up to the mount point.
      for (;;) {
        limit = least(limit, leftIn(mount.mountPoint + relative, version2, readFile));
        if (relative.empty()) break;
        relative.erase(relative.rfind('/'));
      }
    }
  }
  return limit;
}

MemoryAllowance memoryAllowance() {
  const std::uint64_t physical =
      multiplyBytes(static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)), pageSize());
  MemoryAllowance allowance{physical, "physical memory"};
  const auto consider = [&](std::optional<std::uint64_t> bytes, const char* limit) {
    if (bytes && *bytes < allowance.bytes) allowance = {*bytes, limit};
  };
  consider(availableMemory(), "available memory");
  const std::optional<std::string> cgroups = readWholeFile("/proc/self/cgroup");
  const std::optional<std::string> mounts = readWholeFile("/proc/self/mountinfo");
  if (cgroups && mounts)
    consider(cgroupMemoryLeft(*cgroups, *mounts, readWholeFile),
             "the cgroup's memory limit, less what it uses");
  consider(leftUnder(RLIMIT_AS, 0), "RLIMIT_AS, less what is mapped");
  consider(leftUnder(RLIMIT_DATA, 5), "RLIMIT_DATA, less what is mapped");
  return allowance;
}

std::string byteText(std::uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes);
  if (bytes >= 1000000000)
    std::snprintf(text, sizeof text, "%.1f GB", value / 1e9);
  else
    std::snprintf(text, sizeof text, "%.0f MB", value / 1e6);
  return text;
}

ThreadsMemory threadsMemory(int threads, std::uint64_t stackBytes) {
  if (threads <= 1) return {};
  const auto workers = static_cast<std::uint64_t>(threads - 1);
  const std::uint64_t page = pageSize();
  const auto cpus = static_cast<std::uint64_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  const std::uint64_t arenas = std::min(workers, multiplyBytes(8, cpus) - 1);
  return {multiplyBytes(workers, addBytes(addBytes(stackBytes, page), kWorkerDataBytes)),
          multiplyBytes(arenas, kArenaReserveBytes)};
}

std::optional<std::string> memoryShortfall(std::uint64_t needed, const ThreadsMemory& threads) {
  const auto shortfall = [](std::uint64_t bytes, bool withThreads,
                            const MemoryAllowance& allowance) {
    const std::string need =
        bytes == kUncountableBytes ? std::string("more than can be counted") : byteText(bytes);
    return "it needs " + need + (withThreads ? " with its threads' stacks and allocator arenas" : "") +
           ", more than this process may use: " + byteText(allowance.bytes) + " (" +
           allowance.limit + ")";
  };
  const MemoryAllowance allowance = memoryAllowance();
  if (needed > allowance.bytes) return shortfall(needed, false, allowance);
  const std::uint64_t held = addBytes(needed, threads.stacks);
  if (held > allowance.bytes) return shortfall(held, true, allowance);
  const std::optional<std::uint64_t> addressSpace = leftUnder(RLIMIT_AS, 0);
  const std::uint64_t reserved = addBytes(held, threads.arenas);
  if (addressSpace && reserved > *addressSpace)
    return shortfall(reserved, true, {*addressSpace, "RLIMIT_AS, less what is mapped"});
  return std::nullopt;
}

}  // namespace tetrastereo
