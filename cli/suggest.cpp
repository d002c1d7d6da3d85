/*
 * Turns settings that were already chosen into the text a user reads, and works out no setting
 * itself. Suggestion writes an English half and then a Japanese half from the same numbers, with
 * one Line per mode in each. InTime adds a block for the second filter to each half when asked,
 * through LineInTime. Nothing is kept between calls, and the caller does the printing.
 */
#include "cli/suggest.h"

#include <stdio.h>

#include "engine/settings.h"

namespace cli {
namespace {

// The editor's own labels, as its settings window shows them. MSE 0 is the
// trial's way of saying that no setting helps.
std::string Line(const char* mode, const ChosenSettings& c, const char* check, bool japanese) {
  // Must hold the whole line in UTF-8 bytes, not characters: snprintf cuts what doesn't fit, and
  // the closing newline would go first.
  char line[300];
  // At 0 the count and the one-point word are left out, so c.count doesn't matter then.
  if (c.mse == 0)
    snprintf(line, sizeof line, "  %s %s 0: %s\n", mode, engine::kMse.label.utf8,
             japanese ? "Velmora はオフのまま" : "leave Velmora off");
  else
    snprintf(line, sizeof line, "  %s %s %d, %s %d, %s %s\n", mode, engine::kMse.label.utf8, c.mse,
             engine::kCount.label.utf8, c.count, engine::kOnePoint.label.utf8, check);
  return line;
}

// The second filter's tracks, 時間MSE first, 時間半径 where more than its
// default 1 pays; 時間MSE 0 says the frames around gain nothing.
std::string LineInTime(const char* mode, const TemporalChoice& c, const char* check,
                       bool japanese) {
  char line[400];
  // The 0 test comes first, so a radius left in a choice that gains nothing is never shown. With a
  // gain, radius 2 is printed and radius 1 is not.
  if (c.temporal_mse == 0)
    snprintf(line, sizeof line, "  %s %s 0: %s\n", mode, engine::kTemporalMse.label.utf8,
             japanese ? "前後のフレームでは良くなりません" : "the frames around gain nothing");
  else if (c.radius > 1)
    snprintf(line, sizeof line, "  %s %s %d, %s %d, %s %d, %s %d, %s %s\n", mode,
             engine::kTemporalMse.label.utf8, c.temporal_mse, engine::kTemporalRadius.label.utf8,
             c.radius, engine::kMse.label.utf8, c.mse, engine::kCount.label.utf8, c.count,
             engine::kOnePoint.label.utf8, check);
  else
    snprintf(line, sizeof line, "  %s %s %d, %s %d, %s %d, %s %s\n", mode,
             engine::kTemporalMse.label.utf8, c.temporal_mse, engine::kMse.label.utf8, c.mse,
             engine::kCount.label.utf8, c.count, engine::kOnePoint.label.utf8, check);
  return line;
}

// Belongs after the Line pair of the same language, because its advice points to "the settings
// above".
std::string InTime(const TemporalChoice& five_point, const TemporalChoice& one_point,
                   bool japanese) {
  // Both languages quote the filter's name as the editor shows it, so it is not translated.
  const std::string name = std::string("「") + engine::kTemporalFilterName.utf8 + "」";
  // Advice to leave the filter off needs both modes at 0; a single 0 is told only in that mode's
  // own line.
  const bool none = five_point.temporal_mse == 0 && one_point.temporal_mse == 0;
  if (!japanese)
    return "With the frames before and after, in the second filter (" + name + "):\n" +
           (none ? "The frames around would not help: leave " + name +
                       " off and use the settings above.\n"
                 : "") +
           LineInTime("five-point mode, the better result:", five_point, "off", false) +
           LineInTime("one-point mode, faster:            ", one_point, "on", false);
  return "前後のフレームも使う 2 つ目のフィルタ (" + name + ") の設定値:\n" +
         (none ? "前後のフレームを使っても良くなりません。" + name +
                     " はオフのままにして、上の設定を使ってください。\n"
               : "") +
         LineInTime("5 点モード (より良い結果):", five_point, "オフ", true) +
         LineInTime("1 点モード (より高速):    ", one_point, "オン", true);
}

}  // namespace

std::string Suggestion(double sigma, const ChosenSettings& five_point,
                       const ChosenSettings& one_point, const std::string& name, int frames,
                       const TemporalChoice& five_point_in_time,
                       const TemporalChoice& one_point_in_time, bool in_time) {
  const std::string n = std::to_string(frames);
  // 0 frames gives the bare name, 1 gives "1 frame of" it, 12 gives "12 frames of" it.
  const std::string from =
      frames == 0 ? name : n + " frame" + (frames == 1 ? "" : "s") + " of " + name;
  // A file's name stands apart from the Japanese around it; 標準入力 is a word of it.
  const bool stdin_input = name == "standard input";
  const std::string from_ja =
      frames == 0 ? (stdin_input ? "標準入力から推定" : name + " から推定")
                  : (stdin_input ? "標準入力の " : name + " の ") + n + " フレームから推定";
  // Looks at the first filter alone; the second has its own test in InTime.
  const bool none = five_point.mse == 0 && one_point.mse == 0;
  char g[32], h[32];
  snprintf(g, sizeof g, "%.1f", sigma);
  // Scaled from the unrounded sigma: 2.04 shows as 2.0 in g, yet h comes from 2.04.
  snprintf(h, sizeof h, "%.0f", sigma * kYcUnitsPerCode);
  // The padding after "faster:" brings both English mode labels to 35 characters, so the settings
  // line up.
  return std::string("Grain: σ ") + g + " in 8-bit luma codes (" + h +
         " in the editor's units, where luma runs 0 to 4096), from " + from + ".\n" +
         "Settings to type into the editor (「Velmoraの設定」):\n" +
         (none ? "Filtering would not help this footage: leave Velmora off.\n" : "") +
         Line("five-point mode, the better result:", five_point, "off", false) +
         Line("one-point mode, faster:            ", one_point, "on", false) +
         (in_time ? InTime(five_point_in_time, one_point_in_time, false) : "") + "粒状ノイズ: σ " +
         g + " (8 ビット輝度値換算。AviUtl 内部の単位では " + h + "、輝度は 0～4096)。" + from_ja +
         "。\n" +
         (none ? "この映像ではフィルタをかけても良くなりません。Velmora "
                 "はオフのままにしてください。\n"
               : "") +
         "AviUtl で使う設定値 (「Velmoraの設定」):\n" +
         Line("5 点モード (より良い結果):", five_point, "オフ", true) +
         Line("1 点モード (より高速):    ", one_point, "オン", true) +
         (in_time ? InTime(five_point_in_time, one_point_in_time, true) : "");
}

}  // namespace cli
