// AviUtl ExEdit2's filter plug-in interface, as far as Velmora uses it:
// written from the published SDK's documentation of the records' order and
// types. The host only ever appends to its records, so each is declared up to
// the last field used here; a host hands records at least that long, and
// reads the fields it appended to the plug-in's own records only where their
// flag or type asks for them.
#ifndef VELMORA_HOST_EXEDIT2_H
#define VELMORA_HOST_EXEDIT2_H

#include <stddef.h>
#include <stdint.h>

namespace exedit2 {

// One pixel of the image the host hands over and takes back: 8-bit r, g, b, a.
struct PIXEL_RGBA {
  uint8_t r, g, b, a;
};

struct SCENE_INFO {
  int width, height;
  int rate, scale;
  int sample_rate;
};

struct OBJECT_INFO {
  int64_t id;
  int frame, frame_total;
  double time, time_total;
  int width, height;  // the image's size: at most 16384 a side
  // The audio fields follow, then effect_id, flag, layer, index, num,
  // frame_s, frame_e, effect_layer and origin_frame: none used here.
};

struct PROC_VIDEO {
  const SCENE_INFO* scene;
  const OBJECT_INFO* object;
  // Fills a width x height buffer with the object's image, row after row.
  void (*get_image_data)(PIXEL_RGBA* buffer);
  // Hands the image back.
  void (*set_image_data)(const PIXEL_RGBA* buffer, int width, int height);
  void* (*get_image_texture2d)();  // Direct3D 11 textures, not used
  void* (*get_framebuffer_texture2d)();
  // edit, param and the drawing and resource functions follow, not used.
};

struct PROC_AUDIO;

// The kinds of table the host reads.
constexpr int kFlagVideo = 1;
constexpr int kFlagAudio = 2;
constexpr int kFlagInput = 4;   // a media object of its own
constexpr int kFlagFilter = 8;  // usable on a filter object too
// Has the host call func_create and func_destroy for each effect; only then
// does it call them.
constexpr int kFlagUserdata = 16;

// Declared at its full size (72 bytes since 2026/7/25), so that a host that
// reads the whole table reads zeros past func_proc_audio.
struct FILTER_PLUGIN_TABLE {
  int flag;
  const wchar_t* name;
  const wchar_t* label;  // the label it is listed under; null takes the default
  const wchar_t* information;
  void** items;  // setting records, null-terminated
  // False stops the later filters and the output, and leaves the image as the
  // host had it; true also sets the object's default anchor.
  bool (*func_proc_video)(PROC_VIDEO* video);
  bool (*func_proc_audio)(PROC_AUDIO* audio);
  // Called only for a table flagged kFlagUserdata; their types do not matter
  // to a table that leaves them null.
  const void* func_create;
  const void* func_destroy;
};

// Setting records: each starts with its type and its name. The host writes
// the current value into `value` before each call.
// L"track" records end at step; the host still reads them, as it did before
// L"track2" records (zero_display and slider_ratio after step, 2026/5/24).
struct FILTER_ITEM_TRACK {
  const wchar_t* type;  // L"track"
  const wchar_t* name;
  double value;
  double min, max;
  double step;  // 1.0, 0.1, 0.01 or 0.001
};

struct FILTER_ITEM_CHECK {
  const wchar_t* type;  // L"check"
  const wchar_t* name;
  bool value;
};

// The host's log, handed to InitializeLogger: one function a level, each
// writing one message of at most kLogMessageMax characters.
struct LOG_HANDLE {
  void (*log)(LOG_HANDLE* handle, const wchar_t* message);
  void (*info)(LOG_HANDLE* handle, const wchar_t* message);
  void (*warn)(LOG_HANDLE* handle, const wchar_t* message);
  void (*error)(LOG_HANDLE* handle, const wchar_t* message);
  void (*verbose)(LOG_HANDLE* handle, const wchar_t* message);
};
constexpr int kLogMessageMax = 1024;

// The host's version numbers, as InitializePlugin receives them, as
// RequiredVersion returns one and as scripts read obj.getinfo("version"):
// major · 1000000 + minor · 10000 + beta (from 2.0.54 on, the last part) ·
// 100, and two digits after; 2.00 beta42 is 2004200, 2.1.10 is 2011000.
constexpr uint32_t kVersionLogger = 2001900;           // 2.00 beta19, 2025/11/8
constexpr uint32_t kVersionFilterObject = 2002400;     // kFlagFilter: beta24, 2025/12/14
constexpr uint32_t kVersionRequiredVersion = 2003300;  // beta33, 2026/2/14

// The exports: GetFilterPluginTable is required, the others optional.
// RequiredVersion names the oldest host the plug-in needs; InitializeLogger
// is called before InitializePlugin, UninitializePlugin last.
typedef FILTER_PLUGIN_TABLE* (*GetFilterPluginTableFunc)();
typedef uint32_t (*RequiredVersionFunc)();
typedef void (*InitializeLoggerFunc)(LOG_HANDLE* logger);
typedef bool (*InitializePluginFunc)(uint32_t version);
typedef void (*UninitializePluginFunc)();

}  // namespace exedit2

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The host is 64-bit; these are its offsets.
static_assert(offsetof(exedit2::FILTER_PLUGIN_TABLE, name) == 8, "name");
static_assert(offsetof(exedit2::FILTER_PLUGIN_TABLE, items) == 32, "items");
static_assert(offsetof(exedit2::FILTER_PLUGIN_TABLE, func_proc_video) == 40, "func_proc_video");
static_assert(offsetof(exedit2::FILTER_PLUGIN_TABLE, func_create) == 56, "func_create");
static_assert(sizeof(exedit2::FILTER_PLUGIN_TABLE) == 72, "table");
static_assert(offsetof(exedit2::FILTER_ITEM_TRACK, value) == 16, "track value");
static_assert(sizeof(exedit2::FILTER_ITEM_TRACK) == 48, "track");
static_assert(offsetof(exedit2::FILTER_ITEM_CHECK, value) == 16, "check value");
static_assert(offsetof(exedit2::OBJECT_INFO, width) == 32, "object width");
static_assert(offsetof(exedit2::PROC_VIDEO, set_image_data) == 24, "set_image_data");
static_assert(offsetof(exedit2::LOG_HANDLE, error) == 24, "log error");
#endif

#endif  // VELMORA_HOST_EXEDIT2_H
