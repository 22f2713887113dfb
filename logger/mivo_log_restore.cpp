#include "logger/mivo_log_restore.h"

#include <string.h>

#include "logger/mivo_log_line.h"
#include "logger/mivo_log_scramble.h"

namespace MIVO {
namespace LOGGER {
namespace {

std::string Unscramble(const std::string& line, size_t keyOffset) {
  std::string out(line);
  ScrambleLogBytes(&out[0], out.size(), keyOffset);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "[YYYY-MM-DD HH:MM:SS,"
bool StartsWithStamp(const std::string& text) {
  static const char kShape[] = "[dddd-dd-dd dd:dd:dd,";
  const size_t length = sizeof(kShape) - 1;
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, strlen(start), start) == 0;
}

// Length of the UTF-8 sequence led by `lead`, 0 for a byte that cannot lead.
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool ReadLogUnitStamp(const std::string& text, std::string* stamp) {
  if (!StartsWithStamp(text)) return false;
  stamp->assign(text, 1, 19);  // between "[" and ","
  return true;
}

bool LooksLikeLogUnitStart(const std::string& text) {
  return StartsWithStamp(text) || StartsWith(text, "[*** ") ||
         StartsWith(text, "*** open log file error:");
}

bool LooksLikePlainText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(c);
    if (length == 0 || i + length > text.size()) return false;
    for (size_t j = 1; j < length; ++j) {
      if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

RestoredLogLine LogLineRestorer::Restore(const std::string& line) {
  RestoredLogLine out;
  out.text = Unscramble(line, 0);
  const bool ownUnitIsText = LooksLikePlainText(out.text);
  if (!has_unit_ || LooksLikeLogUnitStart(out.text)) {
    // A file starts with a unit, and a prefix is never inside one. Text
    // that is not plain is no unit as written (a cut one with another
    // glued to it, say).
    if (!ownUnitIsText) out.kind = RestoredLogLine::kUncertain;
    has_unit_ = true;
    unit_position_ = line.size() + 1;
    return out;
  }

  std::string continued = Unscramble(line, unit_position_);
  if (continued == out.text) {
    // Both readings give the same text (the same key letters, or an empty
    // line).
    unit_position_ += line.size() + 1;
    return out;
  }
  const bool continuedIsText = LooksLikePlainText(continued);
  if (ownUnitIsText && !continuedIsText) {
    unit_position_ = line.size() + 1;
  } else if (!ownUnitIsText && continuedIsText) {
    out.text.swap(continued);
    out.kind = RestoredLogLine::kContinuation;
    unit_position_ += line.size() + 1;
  } else {
    out.kind = RestoredLogLine::kUncertain;
    unit_position_ = line.size() + 1;
  }
  return out;
}

std::vector<RestoredLogLine> LogLineRestorer::RestoreLine(
    const std::string& line) {
  std::vector<RestoredLogLine> units;
  if (!line.empty() && line.back() == kLogCutUnitEnd[0]) {
    units.push_back(Restore(line.substr(0, line.size() - 1)));
    units.back().kind = RestoredLogLine::kCut;
    has_unit_ = false;  // the writer started the next unit afresh
    return units;
  }
  units.push_back(Restore(line));
  if (units.back().kind != RestoredLogLine::kUncertain) return units;
  // A unit glued to a cut one starts at key position 0 where it begins.
  // (A unit start is told by its first kUnitStartLength bytes: only those
  // are restored at every position.)
  const size_t kUnitStartLength = 24;
  for (size_t start = 1; start < line.size(); ++start) {
    if (!LooksLikeLogUnitStart(
            Unscramble(line.substr(start, kUnitStartLength), 0))) {
      continue;
    }
    const std::string rest = Unscramble(line.substr(start), 0);
    if (!LooksLikePlainText(rest)) continue;
    units.back().text = Unscramble(line.substr(0, start), 0);
    units.back().kind = RestoredLogLine::kCut;
    has_unit_ = false;
    units.push_back(Restore(line.substr(start)));
    break;
  }
  return units;
}

void LogLineRestorer::Reset() {
  has_unit_ = false;
  unit_position_ = 0;
}

}  // namespace LOGGER
}  // namespace MIVO
