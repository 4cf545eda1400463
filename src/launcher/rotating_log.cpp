#include "launcher/rotating_log.hpp"

#include <filesystem>
#include <utility>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

constexpr unsigned kFileMode = 0600;
constexpr unsigned kDirMode = 0700;

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(paths::from_utf8(path), ignored);
}

}  // namespace

Result<RotatingLog> RotatingLog::open(const std::string& dir, LogRotation rotation) {
  if (auto made = fs::make_dirs(dir, kDirMode); !made) return fail(made.error());
  const std::string path = paths::to_utf8(paths::from_utf8(dir) / "agent.log");
  std::error_code error;
  std::uint64_t size = 0;
  if (exists(path)) {
    size = std::filesystem::file_size(paths::from_utf8(path), error);
    if (error) return fail(Error("stat " + path + ": " + error.message()));
  }
  return RotatingLog(path, rotation, size);
}

RotatingLog::RotatingLog(std::string path, LogRotation rotation, std::uint64_t size)
    : path_(std::move(path)), rotation_(rotation), size_(size), rotate_at_(rotation.limit) {}

Result<> RotatingLog::write_output(std::string_view bytes) {
  const std::size_t last_break = bytes.rfind('\n');
  if (last_break == std::string_view::npos) {
    held_.append(bytes);
  } else {
    std::string lines = std::exchange(held_, std::string(bytes.substr(last_break + 1)));
    lines.append(bytes.substr(0, last_break + 1));
    if (auto written = append_lines(lines); !written) return written;
  }
  if (held_.size() <= rotation_.limit) return {};
  // A line this long cannot fit a file anyway: it starts a file of its own
  // (unless it began in this one) and goes on there until it ends.
  if (!mid_line_ && size_ > 0) {
    if (auto rotated = rotate(); !rotated) {
      ignore_error(append(std::exchange(held_, {})), "the rotation's error is the one to report");
      mid_line_ = true;
      return rotated;
    }
  }
  mid_line_ = true;
  return append(std::exchange(held_, {}));
}

Result<> RotatingLog::finish_output() {
  if (held_.empty() && !mid_line_) return {};
  return append_lines(std::exchange(held_, {}) + "\n");
}

Result<> RotatingLog::write_line(std::string_view line) {
  if (mid_line_) {
    if (auto ended = append_lines("\n"); !ended) return ended;
  }
  return append_lines(line);
}

Result<> RotatingLog::append_lines(std::string_view lines) {
  Result<> outcome;
  bool may_rotate = true;
  if (mid_line_) {
    // The rest of a line already begun in this file.
    const std::size_t end = lines.find('\n') + 1;
    if (auto written = append(lines.substr(0, end)); !written) return written;
    lines.remove_prefix(end);
    mid_line_ = false;
  }
  while (!lines.empty()) {
    const std::uint64_t room = rotate_at_ > size_ ? rotate_at_ - size_ : 0;
    std::size_t end = room == 0 ? std::string_view::npos : lines.rfind('\n', static_cast<std::size_t>(room - 1));
    if (end == std::string_view::npos && size_ > 0 && may_rotate) {
      // On failure the lines go on into this file, and the failure is told once.
      if (auto rotated = rotate(); !rotated) {
        may_rotate = false;
        outcome = std::move(rotated);
      }
      continue;
    }
    // Alone in its file: the whole first line goes there, however long.
    if (end == std::string_view::npos) end = lines.find('\n');
    if (auto written = append(lines.substr(0, end + 1)); !written) return written;
    lines.remove_prefix(end + 1);
  }
  return outcome;
}

Result<> RotatingLog::append(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto size = fs::append_file(path_, bytes, kFileMode);
  if (!size) return fail(size.error());
  size_ = *size;
  return {};
}

std::string RotatingLog::numbered(int n) const { return path_ + "." + std::to_string(n); }

Result<> RotatingLog::rotate() {
  // Oldest first, so that each rename has a free place to go; the rename
  // replaces the oldest kept file.
  Result<> moved;
  for (int n = rotation_.keep - 1; n >= 1 && moved; --n) {
    if (exists(numbered(n))) moved = fs::rename_file(numbered(n), numbered(n + 1));
  }
  if (moved) moved = rotation_.keep > 0 ? fs::rename_file(path_, numbered(1)) : fs::remove_file(path_);
  if (!moved) {
    rotate_at_ = size_ + rotation_.limit;
    return moved;
  }
  size_ = 0;
  rotate_at_ = rotation_.limit;
  return {};
}

std::string stamped_line(WallTime when, std::string_view message) {
  return local_clock_time(unix_seconds(when)) + "  " + strings::escape_controls(message) + "\n";
}

}  // namespace tallowmere::launcher
