// Every test process works in a directory of its own, so the files that a
// board creates in the working directory never meet another test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::filesystem::path original = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "tetrastereo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  std::filesystem::current_path(pattern);
  const int result = RUN_ALL_TESTS();
  std::filesystem::current_path(original);
  std::filesystem::remove_all(pattern);
  return result;
}
