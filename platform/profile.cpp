#include "platform/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/cp1252.h"
#include "platform/locations.h"
#include "platform/text.h"

namespace vorn::platform {

namespace {

struct Line {
  std::string text;  // without the line end, Windows-1252
  std::string end;   // "\r\n", "\n" or "" for the last line
};

std::vector<Line> ReadLines(const std::string& path) {
  std::vector<Line> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back({data.substr(pos), ""});
      break;
    }
    std::string text = data.substr(pos, nl - pos);
    std::string end = "\n";
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
      end = "\r\n";
    }
    lines.push_back({std::move(text), std::move(end)});
    pos = nl + 1;
  }
  return lines;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Section name of a header line, or false when the line is not one.
bool SectionOf(const std::string& line, std::string& name) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  const std::size_t close = t.find(']');
  name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

bool KeyOf(const std::string& line, std::string& key, std::string& value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

// Index of the key's line, -1 when missing; sets sectionEnd to the line after
// the section's last entry (or -1 when the section is missing).
int Find(const std::vector<Line>& lines, const std::string& section, const std::string& key, int& sectionEnd) {
  sectionEnd = -1;
  bool inSection = false;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string name;
    if (SectionOf(lines[i].text, name)) {
      if (inSection) return -1;  // only the first section of that name counts
      inSection = Cp1252EqualNoCase(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    std::string k, v;
    if (!Trim(lines[i].text).empty()) sectionEnd = i + 1;
    if (KeyOf(lines[i].text, k, v) && Cp1252EqualNoCase(k, key)) return i;
  }
  return -1;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// A value or name must stay on its line: a line break in it would write a
// second entry into the file.
std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

}  // namespace

std::string ProfilePath(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return fileName;
  return WindowsDirectory() + "/" + fileName;
}

std::string GetProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                             const std::string& defaultValue, std::size_t room) {
  if (room == 0) return {};
  const std::vector<Line> lines = ReadLines(ProfilePath(fileName));
  int sectionEnd;
  const int at = Find(lines, Utf8ToCp1252(section), Utf8ToCp1252(key), sectionEnd);
  std::string value;
  if (at < 0) {
    value = Utf8ToCp1252(defaultValue);
  } else {
    std::string k;
    KeyOf(lines[at].text, k, value);
    value = Unquote(value);
  }
  if (value.size() > room - 1) value.resize(room - 1);
  return Cp1252ToUtf8(value);
}

int GetProfileInt(const std::string& fileName, const std::string& section, const std::string& key, int defaultValue) {
  const std::string text = GetProfileString(fileName, section, key, "", 256);
  if (text.empty()) return defaultValue;
  return ParseLeadingInt(text);
}

bool WriteProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value) {
  const std::string path = ProfilePath(fileName);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !EnsureDirectory(path.substr(0, slash))) return false;

  std::vector<Line> lines = ReadLines(path);
  const std::string sec = Utf8ToCp1252(OneLine(section));
  const std::string k = Utf8ToCp1252(OneLine(key));
  const std::string entry = k + "=" + Utf8ToCp1252(OneLine(value));
  int sectionEnd;
  const int at = Find(lines, sec, k, sectionEnd);
  if (at >= 0) {
    lines[at].text = entry;
  } else if (sectionEnd >= 0) {
    // Keep the line end style of the file around the insertion.
    if (sectionEnd > 0 && lines[sectionEnd - 1].end.empty()) lines[sectionEnd - 1].end = "\r\n";
    lines.insert(lines.begin() + sectionEnd, Line{entry, "\r\n"});
  } else {
    if (!lines.empty()) {
      if (lines.back().end.empty()) lines.back().end = "\r\n";
      if (!Trim(lines.back().text).empty()) lines.push_back({"", "\r\n"});
    }
    lines.push_back({"[" + sec + "]", "\r\n"});
    lines.push_back({entry, "\r\n"});
  }

  std::string data;
  for (const Line& l : lines) data += l.text + l.end;
  // Write beside the file and rename, so a reader never sees half a file.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace vorn::platform
