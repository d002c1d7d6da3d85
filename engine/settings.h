// The filter's settings, each declared once in one table (kSettings): names,
// labels in the three forms the hosts read, ranges, defaults, help, and which
// hosts show it. The classic editor's descriptor, the 64-bit editor's table,
// frei0r's parameters, the tool's options and help, and the editors' panels
// (velmora-describe) are all made from it.
#ifndef VELMORA_ENGINE_SETTINGS_H
#define VELMORA_ENGINE_SETTINGS_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "kernels/passes.h"

namespace engine {

// The 64-bit editor takes UTF-16 as wchar_t, which is 16 bits on Windows only.
#if WCHAR_MAX == 0xFFFF
typedef wchar_t Utf16Unit;
#else
typedef char16_t Utf16Unit;
#endif

// A text of N - 1 UTF-16 units in code page 932 (the classic editor's), in
// UTF-16 and in UTF-8, each NUL-terminated.
template <size_t N>
struct Text {
  char cp932[2 * N - 1];
  Utf16Unit utf16[N];
  char utf8[3 * N - 2];
};

// Code page 932 of every character the texts use beyond ASCII.
struct Cp932Code {
  char16_t unit;
  uint16_t code;
};
constexpr Cp932Code kCp932Codes[] = {
    {0x2192, 0x81a8},  // →
    {0x3088, 0x82e6},  // よ
    {0x308a, 0x82e8},  // り
    {0x3092, 0x82f0},  // を
    {0x5206, 0x95aa},  // 分
    {0x534a, 0x94bc},  // 半
    {0x56de, 0x89f1},  // 回
    {0x5dee, 0x8db7},  // 差
    {0x5f84, 0x8c61},  // 径
    {0x6642, 0x8e9e},  // 時
    {0x6570, 0x9094},  // 数
    {0x6bd4, 0x94e4},  // 比
    {0x70b9, 0x935f},  // 点
    {0x8f03, 0x8a72},  // 較
    {0x901f, 0x91ac},  // 速
    {0x9593, 0x8ad4},  // 間
    {0x9ad8, 0x8d82},  // 高
};

// Never defined: a text with a character missing above does not compile.
uint16_t CharacterNotInTheCp932Table();

constexpr uint16_t Cp932(char16_t u) {
  if (u < 0x80) return u;
  for (const Cp932Code& c : kCp932Codes)
    if (c.unit == u) return c.code;
  return CharacterNotInTheCp932Table();
}

template <size_t N>
constexpr Text<N> Encode(const char16_t (&s)[N]) {
  Text<N> t{};
  size_t a = 0, b = 0;
  for (size_t i = 0; i + 1 < N; ++i) {
    const char16_t u = s[i];
    t.utf16[i] = static_cast<Utf16Unit>(u);
    const uint16_t c = Cp932(u);
    if (c > 0xFF) t.cp932[a++] = static_cast<char>(c >> 8);
    t.cp932[a++] = static_cast<char>(c & 0xFF);
    if (u < 0x80) {
      t.utf8[b++] = static_cast<char>(u);
    } else if (u < 0x800) {
      t.utf8[b++] = static_cast<char>(0xC0 | (u >> 6));
      t.utf8[b++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      t.utf8[b++] = static_cast<char>(0xE0 | (u >> 12));
      t.utf8[b++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      t.utf8[b++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return t;
}

// The nearest whole number to a * b, both at least 0, a half rounded up. The
// product's own rounding can land on a half that the exact product misses;
// its error, which fma gives exactly, says on which side the product lies.
inline double NearestWholeOfProduct(double a, double b) {
  const double p = a * b;
  const double whole = floor(p);
  const double rest = p - whole;
  if (rest != 0.5) return rest < 0.5 ? whole : whole + 1;
  return fma(a, b, -p) < 0 ? whole : whole + 1;
}

// A text's three forms, for a table of settings of every length of label.
struct Label {
  const char* cp932;
  const Utf16Unit* utf16;
  const char* utf8;
};
template <size_t N>
constexpr Label LabelOf(const Text<N>& t) {
  return {t.cp932, t.utf16, t.utf8};
}

// The settings a frame is filtered with.
struct FrameSettings {
  int32_t mse;  // MSE
  int count;    // applications, 1 or more
  bool one_point;
  kernels::PassEdges edges;
  int32_t temporal_mse;     // the temporal gate before the spatial filter; 0: none
  int temporal_radius = 1;  // frames either side the temporal gate takes, 1 to 3
};

enum SettingKind { kTrackSetting, kCheckSetting };

// Where a setting is shown: each host's form of it is made from its row, in
// the table's order.
enum SettingHost : unsigned {
  kInClassic = 1u << 0,          // velmora.auf's filter: a track or a check box
  kInClassicTemporal = 1u << 4,  // velmora.auf's second filter, Velmora temporal
  kInPanels = 1u << 5,           // Kdenlive's and Shotcut's panels for the frei0r parameter
  kInExEdit2 = 1u << 1,          // velmora.auf2's table: a track or a check
  kInTool = 1u << 2,             // velmora's option --OPTION
  kInFrei0r = 1u << 3,           // a frei0r parameter, 0 to 1 as frei0r.h has it
};

// The field of FrameSettings a setting sets.
enum SettingField {
  kSetsMse,
  kSetsCount,
  kSetsOnePoint,
  kSetsReplicatedEdges,
  kSetsTemporalMse,
  kSetsTemporalRadius,
};

// One setting, declared once, as an AVOption is in ffmpeg: what every host
// shows of it and where its value goes.
struct Setting {
  SettingKind kind;
  Label label;          // as the editors show it (the classic editor's Japanese)
  const char* english;  // the label in English, for the English forms
  const char* option;   // the tool's option, --OPTION
  const char* frei0r;   // frei0r's parameter name
  // The range; the default, which beside settings that were there before it
  // leaves what they do as it was; the default in a filter made for it, where
  // that differs (a check: 0, 1 and 0 or 1).
  int min, max, default_value, own_filter_default;
  // What it does, lower case and without a full stop, for --help and the
  // panels; what the tool's help adds after a track's range; and what a
  // check's off means where that is not plain.
  const char* help;
  const char* tool_note;
  const char* off_help;
  // ExEdit2's tooltip, with starting values, a line a line; what frei0r's
  // explanation adds of how frei0r's hosts meet it.
  const char* tip;
  const char* frei0r_note;
  unsigned hosts;
  SettingField field;
  // The tool: a track that also takes "auto", and what --OPTION auto does; a
  // check that takes a word for off and one for on instead of being a flag.
  const char* tool_auto;
  const char* tool_off;
  const char* tool_on;
};

inline constexpr auto kFilterName = Encode(u"Velmora");
inline constexpr auto kInformation = Encode(u"Velmora version " VELMORA_VERSION);
// The filter as a whole, in the panels and ExEdit2's tooltip.
inline constexpr const char* kFilterHelp =
    "Removes fine grain and noise and keeps edges: each value takes the median of its 3x3 "
    "neighbourhood only where it lies close to it";

inline constexpr auto kMseLabel = Encode(u"MSE");
inline constexpr auto kCountLabel = Encode(u"\u56de\u6570");  // 回数
inline constexpr auto kOnePointLabel = Encode(  // 差分比較を5点→1点(より高速)
    u"\u5dee\u5206\u6bd4\u8f03\u3092"
    u"5\u70b9\u2192"
    u"1\u70b9(\u3088\u308a\u9ad8\u901f)");
inline constexpr auto kReplicateLabel = Encode(u"Replicate edges");
inline constexpr auto kTemporalMseLabel = Encode(u"\u6642\u9593MSE");              // 時間MSE
inline constexpr auto kTemporalRadiusLabel = Encode(u"\u6642\u9593\u534a\u5f84");  // 時間半径
// The classic editor's second filter: the temporal gate, then the same
// spatial filter.
inline constexpr auto kTemporalFilterName = Encode(u"Velmora temporal");

inline constexpr Setting kSettings[] = {
    {kTrackSetting, LabelOf(kMseLabel), "MSE", "mse", "MSE", 0, 4096, 108, 108,
     "how close a value must lie to its median to be replaced, in the editors' units (luma runs 0 "
     "to 4096): higher removes more noise and more fine detail",
     "0 leaves every sample as it is", nullptr,
     "How close a value must lie to its median to be replaced\nLight grain: the default 108; "
     "visible grain: 200 to 400; 0 leaves the picture as it is",
     nullptr, kInClassic | kInClassicTemporal | kInExEdit2 | kInTool | kInFrei0r | kInPanels,
     kSetsMse,
     "MSE from the grain, estimated and tried on the frames themselves (the summary says what it "
     "chose)",
     nullptr, nullptr},
    {kTrackSetting, LabelOf(kCountLabel), "Count", "count", "count", 1, 8, 1, 1,
     "how many times each frame is filtered, each time on the last result", nullptr, nullptr,
     "How many times each frame is filtered, each time on the last result\n2 at a lower MSE can "
     "do better on smooth pictures and strong grain",
     nullptr, kInClassic | kInClassicTemporal | kInExEdit2 | kInTool | kInFrei0r | kInPanels,
     kSetsCount, "1 or 2, whichever the same trial finds the better", nullptr, nullptr},
    {kCheckSetting, LabelOf(kOnePointLabel), "One-point (faster)", "one-point", "one-point", 0, 1,
     0, 0, "one-point mode: faster, judges each value alone", nullptr,
     "five-point mode, which keeps lines and edges better",
     "Off: five-point mode, which keeps lines and edges better\nOn: one-point mode, faster",
     nullptr, kInClassic | kInClassicTemporal | kInExEdit2 | kInTool | kInFrei0r | kInPanels,
     kSetsOnePoint, nullptr, nullptr, nullptr},
    {kCheckSetting, LabelOf(kReplicateLabel), "Replicate edges", "edges", "replicate-edges", 0, 1,
     0, 0,
     "filter the border rows and columns too, as if the picture went on with copies of its edge "
     "pixels",
     nullptr, "the editors' rules at the edges", nullptr, nullptr, kInTool | kInFrei0r | kInPanels,
     kSetsReplicatedEdges, nullptr, "classic", "replicate"},
    {kTrackSetting, LabelOf(kTemporalMseLabel), "Temporal MSE", "temporal", "temporal", 0, 4096, 0,
     160,
     "the temporal gate before the spatial filter: where the frame before and the frame after "
     "match "
     "a value's five-point cross, their values join its mean; in the same units as MSE",
     "0: none, the spatial filter alone", nullptr,
     "How close the frames before and after must lie for a value to take their mean\nStart at "
     "160; 0 leaves the frames to the spatial filter alone",
     "a frame at a time, the window ends at the frame filtered: it takes the frame before, and "
     "after a seek or a jump in time it starts afresh, the gate coming in with the second frame "
     "after it",
     kInClassicTemporal | kInTool | kInFrei0r, kSetsTemporalMse,
     "the temporal MSE and radius from the grain, tried on the frames themselves with the frames "
     "around them, together with MSE where that is auto too; 0 where the frames gain nothing by it "
     "(the summary says what it chose)",
     nullptr, nullptr},
    {kTrackSetting, LabelOf(kTemporalRadiusLabel), "Temporal radius", "temporal-radius",
     "temporal-radius", 1, 3, 1, 1,
     "how many frames either side the temporal gate takes: each more takes more grain out of the "
     "still parts of the picture, and about as long again as the first",
     "with --temporal auto, given here it is kept, left out the trial chooses it too", nullptr,
     nullptr,
     "a frame at a time, the window ends at the frame filtered: it takes up to this many frames "
     "before it",
     kInClassicTemporal | kInTool | kInFrei0r, kSetsTemporalRadius, nullptr, nullptr, nullptr},
};
inline constexpr size_t kSettingCount = sizeof kSettings / sizeof kSettings[0];

// The settings that code names on its own: the tests' ranges, the tool's auto.
inline constexpr const Setting& kMse = kSettings[0];
inline constexpr const Setting& kCount = kSettings[1];
inline constexpr const Setting& kOnePoint = kSettings[2];
inline constexpr const Setting& kReplicateEdges = kSettings[3];
inline constexpr const Setting& kTemporalMse = kSettings[4];
inline constexpr const Setting& kTemporalRadius = kSettings[5];

// How many settings a host shows, and the i-th of them in its order.
constexpr size_t SettingsIn(unsigned host, SettingKind kind) {
  size_t n = 0;
  for (const Setting& s : kSettings) n += (s.hosts & host) && s.kind == kind;
  return n;
}
constexpr size_t SettingsIn(unsigned host) {
  return SettingsIn(host, kTrackSetting) + SettingsIn(host, kCheckSetting);
}
constexpr const Setting& SettingIn(unsigned host, size_t i) {
  for (const Setting& s : kSettings)
    if ((s.hosts & host) && i-- == 0) return s;
  return kSettings[0];
}
constexpr const Setting& SettingIn(unsigned host, SettingKind kind, size_t i) {
  for (const Setting& s : kSettings)
    if ((s.hosts & host) && s.kind == kind && i-- == 0) return s;
  return kSettings[0];
}

// One setting's value put in its place, and read from there; the defaults.
inline void Put(const Setting& s, int value, FrameSettings* settings) {
  switch (s.field) {
    case kSetsMse: settings->mse = value; break;
    case kSetsCount: settings->count = value; break;
    case kSetsOnePoint: settings->one_point = value != 0; break;
    case kSetsReplicatedEdges:
      settings->edges = value != 0 ? kernels::kEdgesReplicate : kernels::kEdgesClassic;
      break;
    case kSetsTemporalMse: settings->temporal_mse = value; break;
    case kSetsTemporalRadius: settings->temporal_radius = value; break;
  }
}
inline int Get(const Setting& s, const FrameSettings& settings) {
  switch (s.field) {
    case kSetsMse: return settings.mse;
    case kSetsCount: return settings.count;
    case kSetsOnePoint: return settings.one_point ? 1 : 0;
    case kSetsReplicatedEdges: return settings.edges == kernels::kEdgesReplicate ? 1 : 0;
    case kSetsTemporalMse: return settings.temporal_mse;
    case kSetsTemporalRadius: return settings.temporal_radius;
  }
  return 0;
}
inline FrameSettings DefaultSettings() {
  FrameSettings settings = {};
  for (const Setting& s : kSettings) Put(s, s.default_value, &settings);
  return settings;
}

// A host's value for the track as the editors take it: the nearest whole
// number within the range, a half rounded up (round(), not floor(x + 0.5),
// which takes the double below 0.5 to 1); a value that is not a number counts
// as the lower end. Every track's range lies at or above 0.
inline int TrackValue(const Setting& track, double value) {
  if (!(value >= track.min)) return track.min;
  if (value > track.max) return track.max;
  return static_cast<int>(round(value));
}

// A track's value from a fraction of its range, 0 to 1 as frei0r's hosts hand
// it over: min + fraction x (max - min) to the nearest whole number, a half
// rounded up. A fraction past either end counts as that end, one that is not
// a number as the lower end.
inline int TrackValueOfFraction(const Setting& track, double fraction) {
  if (!(fraction > 0)) return track.min;
  if (fraction >= 1) return track.max;
  return track.min + static_cast<int>(NearestWholeOfProduct(track.max - track.min, fraction));
}

// The fraction of a track's range that stands for one of its values.
constexpr double FractionOfTrackValue(const Setting& track, int value) {
  return static_cast<double>(value - track.min) / (track.max - track.min);
}

}  // namespace engine

#endif  // VELMORA_ENGINE_SETTINGS_H
