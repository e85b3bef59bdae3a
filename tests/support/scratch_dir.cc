/*
 * Gives a test a directory of its own with a random name and reads and writes files in it as raw
 * bytes. The constructor creates the directory and the destructor removes it unless Keep was
 * called. The members join a relative path to the directory and hand the work to the host file
 * functions, which tests can also call with full paths.
 */
#include "support/scratch_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tarnwick::support {
namespace {

bool SameIgnoringAz(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII a-z is folded, whatever the locale; other bytes must match exactly.
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}

ScratchDir::ScratchDir(const std::filesystem::path& base) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "tarnwick-test-" << std::hex << random();
    std::filesystem::path candidate = base / name.str();
    std::error_code error;
    // create_directory returns false for a directory that already exists, so a name in use is
    // passed over and another one tried.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made");
}

ScratchDir::~ScratchDir() {
  if (keep_) return;
  std::error_code error;
  // The error code form is used so that a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(path_, error);
}

std::filesystem::path ScratchDir::MakeDirectory(std::string_view relative) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p);
  return p;
}

// An existing file is replaced. `relative` must not start with "/", since joining an absolute path
// drops the scratch directory.
void ScratchDir::WriteFile(std::string_view relative, std::string_view bytes) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  WriteHostFile(p, bytes);
}

std::optional<std::string> ScratchDir::ReadFile(std::string_view relative) const {
  return ReadHostFile(path_ / relative);
}

bool ScratchDir::Exists(std::string_view relative) const { return std::filesystem::exists(path_ / relative); }

std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& directory,
                                                      std::string_view dosName) {
  std::error_code error;
  // A directory that cannot be opened gives an empty iteration, and so no match.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (SameIgnoringAz(entry.path().filename().string(), dosName)) return entry.path();
  }
  return std::nullopt;
}

// An empty file gives an empty string, not an empty optional.
std::optional<std::string> ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through the write, so this check covers both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tarnwick::support
