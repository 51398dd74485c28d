#pragma once

// A folder of files laid out as a test gives them (as Linux lays out /proc
// and /sys, say), removed with the test.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace scenebench::fixtures {

using Files = std::map<std::string, std::string>;

class FixtureTree {
 public:
  explicit FixtureTree(const Files& files = {})
      : root_(std::filesystem::temp_directory_path() / unique_name()) {
    std::filesystem::create_directories(root_);
    for (const auto& [path, text] : files) {
      const std::filesystem::path file = root_ / path;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
  }
  ~FixtureTree() { std::filesystem::remove_all(root_); }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;
  std::string root() const { return root_.string(); }

 private:
  static std::string unique_name() {
    static int trees = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "scenebench_fixture-" + std::to_string(now) + '-' + std::to_string(trees++);
  }
  std::filesystem::path root_;
};

}  // namespace scenebench::fixtures
