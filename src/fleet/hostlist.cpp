#include "fleet/hostlist.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace scenebench {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host name cut around its last run of digits: "rack12-ib" is "rack",
// "12", "-ib". A name without digits is all prefix.
struct NameParts {
  std::string prefix, digits, suffix;
};

NameParts parts_of(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && !is_digit(name[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && is_digit(name[begin - 1])) --begin;
  // Past 9 digits the number would not fit an int: the name stays whole.
  if (begin == end || end - begin > 9) return {name, "", ""};
  return {name.substr(0, begin), name.substr(begin, end - begin), name.substr(end)};
}

// The digits of value at least width wide, zero-padded.
std::string padded(long value, std::size_t width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*ld", static_cast<int>(width), value);
  return text;
}

// The width a number written as digits pads to: its length where it starts
// with a zero ("007"), none otherwise ("7", "10").
std::size_t pad_width(const std::string& digits) {
  return digits.size() > 1 && digits[0] == '0' ? digits.size() : 1;
}

}  // namespace

std::string hostlist(std::vector<std::string> hosts) {
  // Per prefix and suffix, the numbers as written, by value and then width.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<long, std::string>>> groups;
  for (const std::string& host : hosts) {
    NameParts parts = parts_of(host);
    auto& numbers = groups[{parts.prefix, parts.suffix}];
    if (!parts.digits.empty()) numbers.emplace_back(std::stol(parts.digits), parts.digits);
  }
  std::string list;
  const auto add = [&list](const std::string& item) { list += (list.empty() ? "" : ",") + item; };
  for (auto& [affixes, numbers] : groups) {
    const auto& [prefix, suffix] = affixes;
    if (numbers.empty()) {  // a name without digits
      add(prefix);
      continue;
    }
    std::sort(numbers.begin(), numbers.end(), [](const auto& a, const auto& b) {
      return std::make_tuple(a.first, a.second.size(), a.second) <
             std::make_tuple(b.first, b.second.size(), b.second);
    });
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Ranges of consecutive numbers that print alike at the first one's width.
    std::string ranges;
    std::size_t count = 0;
    for (std::size_t i = 0; i < numbers.size();) {
      const std::size_t width = pad_width(numbers[i].second);
      std::size_t j = i + 1;
      while (j < numbers.size() && numbers[j].first == numbers[j - 1].first + 1 &&
             padded(numbers[j].first, width) == numbers[j].second) {
        ++j;
      }
      ranges += (ranges.empty() ? "" : ",") + numbers[i].second;
      if (j - i > 1) ranges += "-" + numbers[j - 1].second;
      count += j - i;
      i = j;
    }
    add(count == 1 ? prefix + ranges + suffix : prefix + "[" + ranges + "]" + suffix);
  }
  return list;
}

std::optional<std::vector<std::string>> expand_hostlist(const std::string& list,
                                                        std::size_t max_hosts) {
  std::vector<std::string> hosts;
  std::size_t at = 0;
  while (at <= list.size()) {
    // One item: up to the next comma outside brackets.
    std::vector<std::string> names{""};  // every combination of the item so far
    for (; at < list.size() && list[at] != ','; ++at) {
      if (list[at] == ']') return std::nullopt;
      if (list[at] != '[') {
        for (std::string& name : names) name += list[at];
        continue;
      }
      const std::size_t close = list.find(']', at);
      if (close == std::string::npos || list.find('[', at + 1) < close) return std::nullopt;
      std::vector<std::string> numbers;  // the bracket's numbers, as written
      for (std::size_t begin = at + 1; begin <= close;) {
        const std::size_t end = std::min(list.find(',', begin), close);
        const std::string range = list.substr(begin, end - begin);
        const std::size_t dash = range.find('-');
        const std::string low = range.substr(0, dash);
        const std::string high = dash == std::string::npos ? low : range.substr(dash + 1);
        const auto numeric = [](const std::string& s) {
          return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), is_digit);
        };
        if (!numeric(low) || !numeric(high) || std::stol(low) > std::stol(high)) {
          return std::nullopt;
        }
        const std::size_t width = pad_width(low);
        for (long n = std::stol(low); n <= std::stol(high); ++n) {
          if (numbers.size() * names.size() >= max_hosts) return std::nullopt;
          numbers.push_back(padded(n, width));
        }
        begin = end + 1;
      }
      std::vector<std::string> combined;
      for (const std::string& name : names) {
        for (const std::string& number : numbers) combined.push_back(name + number);
      }
      names = std::move(combined);
      at = close;
    }
    if (names.size() == 1 && names[0].empty()) {
      if (list.empty()) break;
      return std::nullopt;  // an empty item: ",," or a comma at an end
    }
    if (hosts.size() + names.size() > max_hosts) return std::nullopt;
    hosts.insert(hosts.end(), names.begin(), names.end());
    ++at;  // past the comma, or past the end
  }
  return hosts;
}

std::string number_ranges(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string ranges;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i + 1;
    while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1) ++j;
    if (!ranges.empty()) ranges += ',';
    ranges += std::to_string(numbers[i]);
    if (j - i > 1) ranges.append(1, '-').append(std::to_string(numbers[j - 1]));
    i = j;
  }
  return ranges;
}

std::string ranks_on_hosts(std::vector<int> ranks, std::vector<std::string> hosts) {
  return number_ranges(std::move(ranks)) + " (" + hostlist(std::move(hosts)) + ")";
}

}  // namespace scenebench
