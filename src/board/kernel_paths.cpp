/*
 * Decides which instruction set the batched kernels use. A name is looked up in kKernelPaths and
 * checked against the processor before it is granted, and useKernelPath stores an accepted path in
 * one process-wide atomic. Until that happens, kernelPath works out the automatic choice at each
 * call.
 */
#include <tetrastereo/board/kernel_paths.h>

#include <atomic>

namespace tetrastereo {
namespace {

// The path chosen by useKernelPath, or -1 while none is.
std::atomic<int> chosenPath{-1};

std::string pathList(bool runnableOnly) {
  std::string list;
  for (const KernelPathRow& row : kKernelPaths) {
    if (runnableOnly && !processorRuns(row.path)) continue;
    list += list.empty() ? "" : ", ";
    list += row.name;
  }
  return list;
}

}  // namespace

const KernelPathRow& kernelPathRow(KernelPath path) {
  // Indexes by the enum's value, so the table's rows must stay in the order of KernelPath.
  return kKernelPaths[static_cast<std::size_t>(path)];
}

std::optional<KernelPath> kernelPathNamed(std::string_view name) {
  for (const KernelPathRow& row : kKernelPaths)
    if (name == row.name) return row.path;
  return std::nullopt;
}

bool processorRuns(KernelPath path) {
  // Before main, in a constructor, the features may not be read yet.
  __builtin_cpu_init();
  switch (path) {
    case KernelPath::kPlain:
    case KernelPath::kSse2:
      return true;
    case KernelPath::kAvx2:
    case KernelPath::kAvx2x2:
      return __builtin_cpu_supports("avx2");
    case KernelPath::kAvx512:
      // Both feature sets are required; a processor with avx512f alone is refused.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  }
  return false;
}

KernelPath automaticKernelPath() {
  // Tried from the widest down. kPlain and kAvx2x2 are never picked here, only by request.
  if (processorRuns(KernelPath::kAvx512)) return KernelPath::kAvx512;
  if (processorRuns(KernelPath::kAvx2)) return KernelPath::kAvx2;
  return KernelPath::kSse2;
}

KernelPathRequest kernelPathRequest(std::string_view name) {
  const std::string named = std::string(kKernelPathVariable) + "=" + std::string(name);
  const std::optional<KernelPath> path = kernelPathNamed(name);
  if (!path) return {{}, named + " names no kernel path; the paths are " + pathList(false)};
  if (!processorRuns(*path))
    return {{}, named + ": this processor cannot run that path; it runs " + pathList(true)};
  return {path, {}};
}

KernelPath kernelPath() {
  // Relaxed order is enough because the number is the whole message: no other data is published
  // with it.
  const int chosen = chosenPath.load(std::memory_order_relaxed);
  return chosen >= 0 ? static_cast<KernelPath>(chosen) : automaticKernelPath();
}

bool useKernelPath(KernelPath path) {
  if (!processorRuns(path)) return false;
  chosenPath.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

}  // namespace tetrastereo
