// The names DOSBox 0.74 shows for host names, as its drive cache makes them. A name that is no
// 8.3 name (too long, a long extension, blanks, leading dots) or that another entry already
// shows becomes its first letters, "~" and the lowest number above those its first letters
// already have; which entry gets which number follows the order the host lists the directory
// in, so the whole directory is gone through in that order, as DOSBox goes through it.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "krcmd/dosbox.h"

namespace krcmd {
namespace {

// strcmp's order: bytes compared without sign.
bool Before(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}
int Compare(const std::string& a, const std::string& b) {
  return Before(a, b) ? -1 : Before(b, a) ? 1 : 0;
}

// A dot at the end is dropped, except in "." and "..".
std::string WithoutTrailingDot(std::string name) {
  if (name.size() > 1 && name.back() == '.' && name != "..") name.pop_back();
  return name;
}

// DOSBox's comparison of a name with a shortened one: only as many leading characters as the
// shortened one keeps before its "~N" (more when the name's own part is shorter).
int CompareWithShortened(const std::string& name, const std::string& shown) {
  const std::size_t tilde = shown.find('~');
  if (tilde == std::string::npos) return Compare(name, shown);
  std::size_t count = tilde;
  const std::size_t number = std::min(shown.find('.', tilde), shown.size()) - tilde;
  const std::size_t own = std::min<std::size_t>(std::min(name.find('.'), name.size()), 8);
  if (own > count + number) count = own - number;
  return Compare(name.substr(0, count), shown.substr(0, count));
}

// Inserted after the entries it does not sort before, as DOSBox keeps its lists.
template <typename List, typename Entry>
void InsertSorted(List& list, const Entry& entry) {
  const auto at = std::find_if(list.begin(), list.end(),
                               [&](const Entry& e) { return Before(entry.shown, e.shown); });
  list.insert(at, entry);
}

// DOSBox's binary search of a sorted list: the index of an entry `compare` finds equal (0),
// or -1.
template <typename List, typename Compare>
long Search(const List& list, Compare compare) {
  long low = 0, high = static_cast<long>(list.size()) - 1;
  while (low <= high) {
    const long mid = (low + high) / 2;
    const int c = compare(list[static_cast<std::size_t>(mid)].shown);
    if (c > 0) {
      low = mid + 1;
    } else if (c < 0) {
      high = mid - 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// The number the next shortened name with the first letters of `name` gets: one above the
// last of those from where the search lands on.
template <typename List>
int NextNumber(const List& shortened, const std::string& name) {
  auto same = [&](const std::string& shown) { return CompareWithShortened(name, shown); };
  const long found = Search(shortened, same);
  if (found < 0) return 1;
  int number = 0;
  for (auto i = static_cast<std::size_t>(found);
       i < shortened.size() && same(shortened[i].shown) == 0; ++i)
    number = shortened[i].number;
  return number + 1;
}

// What DOS takes in a path's name: the characters DOSBox's path parser lets through, and at
// most one dot (a second one would start another extension).
bool DosCanTake(const std::string& shown) {
  if (shown == "." || shown == "..") return true;
  if (std::count(shown.begin(), shown.end(), '.') > 1 || shown.empty()) return false;
  return std::all_of(shown.begin(), shown.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || std::strchr("$#@()!%{}`~_-.&'+^", c) != nullptr || c == 246 ||
           c == 255 || c == 0xA0 || c == 0xE5 || c == 0xBD || c == 0x9D;
  });
}

}  // namespace

void EmulatorNames::Add(Directory& d, const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto blanks = std::remove(upper.begin(), upper.end(), ' ');
  bool shorten = blanks != upper.end();
  upper.erase(blanks, upper.end());
  std::size_t dot = upper.find('.');
  if (dot != std::string::npos && upper.size() - dot > 4) {
    upper.erase(0, std::min(upper.find_first_not_of('.'), upper.size()));
    shorten = true;
    dot = upper.find('.');
  }
  const std::size_t length = dot == std::string::npos ? upper.size() : dot;
  const std::string plain = WithoutTrailingDot(upper);
  shorten = shorten || length > 8 ||
            Search(d.files, [&](const std::string& shown) { return Compare(plain, shown); }) >= 0;
  Entry entry;
  if (shorten) {
    entry.number = NextNumber(d.shortened, upper);
    const std::string number = std::to_string(entry.number);
    const std::size_t keep = length + number.size() + 1 > 8 ? 8 - number.size() - 1 : length;
    entry.shown = upper.substr(0, keep) + "~" + number;
    if (dot != std::string::npos) entry.shown += upper.substr(upper.rfind('.'), 4);
    entry.shown = entry.shown.substr(0, 12);
  } else {
    entry.shown = upper;
  }
  entry.shown = WithoutTrailingDot(entry.shown);
  if (shorten) InsertSorted(d.shortened, entry);
  InsertSorted(d.files, entry);
  d.shown.emplace(name, entry.shown);
}

const EmulatorNames::Directory& EmulatorNames::Read(const std::string& dir) {
  const auto known = directories_.find(dir);
  if (known != directories_.end()) return known->second;
  Directory& d = directories_[dir];
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.empty() ? "/" : dir.c_str()),
                                                    &::closedir);
  if (listing) {
    while (const dirent* e = ::readdir(listing.get())) Add(d, e->d_name);
  }
  return d;
}

std::optional<std::string> EmulatorNames::Of(const std::string& dir, const std::string& name) {
  const Directory& d = Read(dir);
  const auto it = d.shown.find(name);
  if (it == d.shown.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EmulatorNames::Path(char letter, const std::string& root,
                                               const std::string& host) {
  if (host.size() < root.size() || host.compare(0, root.size(), root) != 0) return std::nullopt;
  std::string path = std::string(1, letter) + ":";
  std::string dir = root;
  std::size_t at = root.size();
  while (at < host.size()) {
    if (host[at] == '/') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(host.find('/', at), host.size());
    const std::string name = host.substr(at, end - at);
    const auto shown = Of(dir, name);
    if (shown && !DosCanTake(*shown)) return std::nullopt;
    path += "\\" + shown.value_or(name);
    dir += "/" + name;
    at = end;
  }
  if (path.size() == 2) path += "\\";
  return path;
}

}  // namespace krcmd
