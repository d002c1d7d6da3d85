// AviUtl ExEdit2's filter plug-in interface, as far as Velmora uses it:
// written from the published SDK's documentation of the records' order and
// types. The host only ever appends to its records, so each is declared up to
// the last field used here; a host hands records at least that long.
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
  int width, height;  // the image's size
  // Audio fields follow, which a video filter does not read.
};

struct PROC_VIDEO {
  const SCENE_INFO* scene;
  const OBJECT_INFO* object;
  // Fills a width x height buffer with the object's image, row after row.
  void (*get_image_data)(PIXEL_RGBA* buffer);
  // Hands the image back.
  void (*set_image_data)(const PIXEL_RGBA* buffer, int width, int height);
  void* (*get_image_texture2d)();        // Direct3D 11 textures, not used
  void* (*get_framebuffer_texture2d)();
};

struct PROC_AUDIO;

// The kinds of table the host reads.
constexpr int kFlagVideo = 1;
constexpr int kFlagAudio = 2;
constexpr int kFlagInput = 4;   // a media object of its own
constexpr int kFlagFilter = 8;  // usable on a filter object too

struct FILTER_PLUGIN_TABLE {
  int flag;
  const wchar_t* name;
  const wchar_t* label;  // the menu category; null takes the default
  const wchar_t* information;
  void** items;  // setting records, null-terminated
  bool (*func_proc_video)(PROC_VIDEO* video);
  bool (*func_proc_audio)(PROC_AUDIO* audio);
};

// Setting records: each starts with its type and its name. The host writes
// the current value into `value` before each call.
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

// The exports: GetFilterPluginTable is required; InitializePlugin, called
// first, and UninitializePlugin, called last, are optional.
typedef FILTER_PLUGIN_TABLE* (*GetFilterPluginTableFunc)();
typedef bool (*InitializePluginFunc)(uint32_t version);
typedef void (*UninitializePluginFunc)();

}  // namespace exedit2

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The host is 64-bit; these are its offsets.
static_assert(offsetof(exedit2::FILTER_PLUGIN_TABLE, name) == 8, "name");
static_assert(offsetof(exedit2::FILTER_PLUGIN_TABLE, items) == 32, "items");
static_assert(offsetof(exedit2::FILTER_PLUGIN_TABLE, func_proc_video) == 40, "func_proc_video");
static_assert(sizeof(exedit2::FILTER_PLUGIN_TABLE) == 56, "table");
static_assert(offsetof(exedit2::FILTER_ITEM_TRACK, value) == 16, "track value");
static_assert(sizeof(exedit2::FILTER_ITEM_TRACK) == 48, "track");
static_assert(offsetof(exedit2::FILTER_ITEM_CHECK, value) == 16, "check value");
static_assert(offsetof(exedit2::OBJECT_INFO, width) == 32, "object width");
static_assert(offsetof(exedit2::PROC_VIDEO, set_image_data) == 24, "set_image_data");
#endif

#endif  // VELMORA_HOST_EXEDIT2_H
