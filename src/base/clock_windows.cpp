#include "base/clock_windows.hpp"

#include <chrono>
#include <limits>

#include "base/clock.hpp"

namespace tallowmere {

namespace {

// FILETIME counts 100 ns ticks from 1601-01-01 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksBefore1970 = 116'444'736'000'000'000;
// The years SYSTEMTIME holds.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

/// The UTC calendar time of a Unix time; nothing outside FILETIME's range.
std::optional<SYSTEMTIME> utc_calendar(std::int64_t unix_seconds) {
  constexpr std::int64_t kFirst = -kTicksBefore1970 / kTicksPerSecond;
  constexpr std::int64_t kLast = (std::numeric_limits<std::int64_t>::max() - kTicksBefore1970) / kTicksPerSecond;
  if (unix_seconds < kFirst || unix_seconds > kLast) return std::nullopt;
  const auto ticks = static_cast<std::uint64_t>(unix_seconds * kTicksPerSecond + kTicksBefore1970);
  const FILETIME file_time{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&file_time, &utc)) return std::nullopt;
  return utc;
}

std::tm to_tm(const SYSTEMTIME& t) {
  using namespace std::chrono;
  const year_month_day date{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
  std::tm out{};
  out.tm_year = t.wYear - 1900;
  out.tm_mon = t.wMonth - 1;
  out.tm_mday = t.wDay;
  out.tm_hour = t.wHour;
  out.tm_min = t.wMinute;
  out.tm_sec = t.wSecond;
  out.tm_wday = t.wDayOfWeek;
  out.tm_yday = static_cast<int>((sys_days{date} - sys_days{date.year() / January / 1}).count());
  out.tm_isdst = -1;
  return out;
}

/// The calendar time of `tm`'s fields; nothing for a year SYSTEMTIME cannot hold.
std::optional<SYSTEMTIME> system_time(const std::tm& tm) {
  const int year = tm.tm_year + 1900;
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  return SYSTEMTIME{static_cast<WORD>(year),       static_cast<WORD>(tm.tm_mon + 1), 0,
                    static_cast<WORD>(tm.tm_mday), static_cast<WORD>(tm.tm_hour),    static_cast<WORD>(tm.tm_min),
                    static_cast<WORD>(tm.tm_sec),  0};
}

/// The system's zone for times in `year`: the current rules (a cheap call,
/// which every log line needs), or that year's where the system keeps them
/// (a registry read). Never the C runtime's: its localtime follows a TZ
/// variable in a form of its own, and reads an IANA name that a Unix-like
/// shell sets as UTC.
std::optional<TIME_ZONE_INFORMATION> system_zone(WORD year) {
  TIME_ZONE_INFORMATION zone{};
  if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return std::nullopt;
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  TIME_ZONE_INFORMATION of_year{};
  if (year != now.wYear && ::GetTimeZoneInformationForYear(year, nullptr, &of_year)) zone = of_year;
  return zone;
}

}  // namespace

std::optional<std::tm> local_calendar_in(const TIME_ZONE_INFORMATION& zone, std::int64_t unix_seconds) {
  const auto utc = utc_calendar(unix_seconds);
  if (!utc) return std::nullopt;
  SYSTEMTIME local{};
  // Not the Ex form, which Wine 8 lacks.
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &*utc, &local)) return std::nullopt;
  return to_tm(local);
}

std::optional<std::int64_t> local_unix_seconds_in(const TIME_ZONE_INFORMATION& zone, const std::tm& local) {
  const auto local_time = system_time(local);
  if (!local_time) return std::nullopt;
  SYSTEMTIME utc{};
  if (!::TzSpecificLocalTimeToSystemTime(&zone, &*local_time, &utc)) return std::nullopt;
  FILETIME file_time{};
  if (!::SystemTimeToFileTime(&utc, &file_time)) return std::nullopt;
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{file_time.dwHighDateTime} << 32) | file_time.dwLowDateTime);
  return latest_reading(local, (ticks - kTicksBefore1970) / kTicksPerSecond,
                        [&zone](std::int64_t t) { return local_calendar_in(zone, t); });
}

std::optional<std::tm> local_calendar(std::int64_t unix_seconds) {
  const auto utc = utc_calendar(unix_seconds);
  if (!utc) return std::nullopt;
  const auto zone = system_zone(utc->wYear);
  if (!zone) return std::nullopt;
  return local_calendar_in(*zone, unix_seconds);
}

std::optional<std::int64_t> local_unix_seconds(const std::tm& local) {
  const auto local_time = system_time(local);
  if (!local_time) return std::nullopt;
  const auto zone = system_zone(local_time->wYear);
  if (!zone) return std::nullopt;
  return local_unix_seconds_in(*zone, local);
}

}  // namespace tallowmere
