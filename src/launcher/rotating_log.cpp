#include "launcher/rotating_log.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "launcher/text_file.hpp"

namespace tallowmere::launcher {

namespace {

constexpr unsigned kFileMode = 0600;
constexpr unsigned kDirMode = 0700;
// Opens the new agent.log when its folder was removed while we ran.
constexpr std::string_view kFolderMadeAgain = "日志文件夹已不存在，已重新创建";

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
  for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
    hold(bytes.substr(0, end));
    end_held_line();
  }
  hold(bytes);
  return catch_up();
}

Result<> RotatingLog::finish_output() {
  if (!held_.empty() || cut_ > 0) end_held_line();
  return catch_up();
}

Result<> RotatingLog::write_line(std::string_view line) {
  waiting_ += crlf_lines(line);
  if (!line.ends_with('\n')) waiting_ += "\r\n";
  return catch_up();
}

Result<> RotatingLog::catch_up() {
  Result<> rotated;
  Result<> written;
  if (lost_ > 0) {
    const std::string told =
        crlf_lines(stamped_line(real_clock().wall_now(), "日志无法写入，" + std::to_string(lost_) + " 行输出已丢失"));
    std::string_view rest = told;
    written = write_lines(rest, rotated);
    if (written) lost_ = 0;
  }
  if (written) {
    std::string_view rest = waiting_;
    written = write_lines(rest, rotated);
    waiting_.erase(0, waiting_.size() - rest.size());
  }
  if (!written) {
    drop_past_backlog();
    return written;
  }
  return rotated;
}

void RotatingLog::hold(std::string_view part) {
  const std::size_t kept = std::min(kLogLineLimit - held_.size(), part.size());
  held_.append(part.substr(0, kept));
  cut_ += part.size() - kept;
}

void RotatingLog::end_held_line() {
  if (cut_ > 0) {
    const std::size_t whole = utf8::whole_prefix(held_);
    cut_ += held_.size() - whole;
    held_.resize(whole);
    held_ += "…（本行过长，已截去 " + std::to_string(cut_) + " 字节）";
  }
  // The child's own CRLF stays one line end.
  if (!held_.ends_with('\r')) held_ += '\r';
  held_ += '\n';
  waiting_ += held_;
  held_.clear();
  cut_ = 0;
}

void RotatingLog::drop_past_backlog() {
  std::size_t dropped = 0;
  while (waiting_.size() - dropped > rotation_.backlog) {
    const std::size_t end = waiting_.find('\n', dropped);
    dropped = end == std::string::npos ? waiting_.size() : end + 1;
    ++lost_;
  }
  waiting_.erase(0, dropped);
}

Result<> RotatingLog::write_lines(std::string_view& lines, Result<>& rotated) {
  while (!lines.empty()) {
    // A new file starts with the byte order mark.
    const std::uint64_t used = size_ == 0 ? kUtf8Bom.size() : size_;
    const std::uint64_t room = rotate_at_ > used ? rotate_at_ - used : 0;
    std::size_t end = room == 0 ? std::string_view::npos : lines.rfind('\n', static_cast<std::size_t>(room - 1));
    if (end == std::string_view::npos && size_ > 0 && rotated) {
      // On failure the lines go on into this file, and the failure is told once.
      rotated = rotate();
      continue;
    }
    // Alone in its file: the whole first line goes there, however long.
    if (end == std::string_view::npos) end = lines.find('\n');
    if (auto written = append(lines.substr(0, end + 1)); !written) return written;
    lines.remove_prefix(end + 1);
  }
  return {};
}

Result<> RotatingLog::append(std::string_view lines) {
  // A new file starts with the byte order mark; after a write that failed
  // part way, that piece is ended first.
  const auto framed = [this](std::string_view body) {
    return std::string(size_ == 0 ? kUtf8Bom : "") + (torn_ ? "\r\n" : "") + std::string(body);
  };
  auto size = fs::append_file(path_, framed(lines), kFileMode);
  if (!size && remake_folder()) {
    size = fs::append_file(
        path_, framed(crlf_lines(stamped_line(real_clock().wall_now(), kFolderMadeAgain)) + std::string(lines)),
        kFileMode);
  }
  if (!size) {
    // A write that failed part way (a full disk) can leave the start of its
    // lines in the file: the next append ends that piece with a line break,
    // so that the lines written again stand whole.
    std::error_code error;
    const std::uint64_t now = std::filesystem::file_size(paths::from_utf8(path_), error);
    if (!error && now > size_) {
      size_ = now;
      torn_ = true;
    }
    return fail(size.error());
  }
  size_ = *size;
  torn_ = false;
  return {};
}

bool RotatingLog::remake_folder() {
  const std::string dir = fs::parent_dir(path_);
  if (exists(dir) || !fs::make_dirs(dir, kDirMode)) return false;
  // A new, empty agent.log: whatever the old one held went with its folder.
  size_ = 0;
  rotate_at_ = rotation_.limit;
  torn_ = false;
  return true;
}

std::string RotatingLog::numbered(int n) const { return path_ + "." + std::to_string(n); }

Result<> RotatingLog::rotate() {
  // Oldest first, so that each rename has a free place to go; the rename
  // replaces the oldest kept file.
  Result<> moved;
  for (int n = rotation_.keep - 1; n >= 1 && moved; --n) {
    if (exists(numbered(n))) moved = fs::rename_file(numbered(n), numbered(n + 1));
  }
  // With its folder gone (made again at the next append) there is nothing to move.
  if (moved && exists(path_)) {
    moved = rotation_.keep > 0 ? fs::rename_file(path_, numbered(1)) : fs::remove_file(path_);
  }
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
