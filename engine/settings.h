// The filter's settings as every host shows them: names, ranges, defaults and
// labels, each text written once and kept in the three forms the hosts read.
// The classic editor's descriptor, the 64-bit editor's table and the tool's
// options are all built from here.
#ifndef VELMORA_ENGINE_SETTINGS_H
#define VELMORA_ENGINE_SETTINGS_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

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
    {0x56de, 0x89f1},  // 回
    {0x5dee, 0x8db7},  // 差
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

// A slider of whole numbers.
template <size_t N>
struct Track {
  Text<N> label;
  int min, max, default_value;
};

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

// A host's value for the track as the editors take it: the nearest whole
// number within the range, a half rounded up (round(), not floor(x + 0.5),
// which takes the double below 0.5 to 1); a value that is not a number counts
// as the lower end. Every track's range lies at or above 0.
template <size_t N>
int TrackValue(const Track<N>& track, double value) {
  if (!(value >= track.min)) return track.min;
  if (value > track.max) return track.max;
  return static_cast<int>(round(value));
}

// A track's value from a fraction of its range, 0 to 1 as frei0r's hosts hand
// it over: min + fraction x (max - min) to the nearest whole number, a half
// rounded up. A fraction past either end counts as that end, one that is not
// a number as the lower end.
template <size_t N>
int TrackValueOfFraction(const Track<N>& track, double fraction) {
  if (!(fraction > 0)) return track.min;
  if (fraction >= 1) return track.max;
  return track.min + static_cast<int>(NearestWholeOfProduct(track.max - track.min, fraction));
}

// The fraction of a track's range that stands for one of its values.
template <size_t N>
constexpr double FractionOfTrackValue(const Track<N>& track, int value) {
  return static_cast<double>(value - track.min) / (track.max - track.min);
}

template <size_t N>
struct Check {
  Text<N> label;
  bool default_value;
};

template <size_t N>
constexpr Track<N> MakeTrack(const char16_t (&label)[N], int min, int max, int default_value) {
  return {Encode(label), min, max, default_value};
}
template <size_t N>
constexpr Check<N> MakeCheck(const char16_t (&label)[N], bool default_value) {
  return {Encode(label), default_value};
}

inline constexpr auto kFilterName = Encode(u"Velmora");
inline constexpr auto kInformation = Encode(u"Velmora version " VELMORA_VERSION);

// How close a value must lie to its median to be replaced.
inline constexpr auto kMse = MakeTrack(u"MSE", 0, 4096, 108);
// How many times the filter is applied to a frame: 回数.
inline constexpr auto kCount = MakeTrack(u"\u56de\u6570", 1, 8, 1);
// One-point mode: 差分比較を5点→1点(より高速).
inline constexpr auto kOnePoint = MakeCheck(
    u"\u5dee\u5206\u6bd4\u8f03\u3092"
    u"5\u70b9\u2192"
    u"1\u70b9(\u3088\u308a\u9ad8\u901f)",
    false);

// The classic editor's second filter: the temporal gate, then the same
// spatial filter; its tracks are kTemporalMse, then kMse and kCount.
inline constexpr auto kTemporalFilterName = Encode(u"Velmora temporal");
// How close the neighbouring frames must lie, over a five-point patch, for a
// value to take their mean: 時間MSE. 0 leaves the frames as they are.
inline constexpr auto kTemporalMse = MakeTrack(u"\u6642\u9593MSE", 0, 4096, 160);

}  // namespace engine

#endif  // VELMORA_ENGINE_SETTINGS_H
