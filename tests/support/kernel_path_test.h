#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <tetrastereo/board/kernel_paths.h>

namespace tetrastereo {

// The test framework prints a path by its name.
inline void PrintTo(KernelPath path, std::ostream* out) { *out << kernelPathRow(path).name; }

}  // namespace tetrastereo

namespace tetrastereo::testing {

// A test that runs once on each kernel path, with that path taken: its
// results must be those of the plain reference, bit for bit. A path that
// this processor cannot run is skipped and says so. Derive a fixture per
// suite and instantiate it with KernelPathTest::paths and ::pathName.
class KernelPathTest : public ::testing::TestWithParam<KernelPath> {
 public:
  static auto paths() {
    return ::testing::Values(KernelPath::kPlain, KernelPath::kSse2, KernelPath::kAvx2,
                             KernelPath::kAvx2x2, KernelPath::kAvx512);
  }
  static std::string pathName(const ::testing::TestParamInfo<KernelPath>& info) {
    return kernelPathRow(info.param).name;
  }

 protected:
  void SetUp() override {
    if (!useKernelPath(GetParam()))
      GTEST_SKIP() << "this processor cannot run the " << kernelPathRow(GetParam()).name
                   << " path (" << kernelPathRow(GetParam()).registers << ")";
  }
  void TearDown() override { useKernelPath(before_); }

 private:
  KernelPath before_ = kernelPath();
};

}  // namespace tetrastereo::testing
