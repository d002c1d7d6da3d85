// The editor's filter plug-in interface, as far as Velmora uses it.
// Written from the documented record layout; fields the plug-in never touches
// are kept only as anonymous words so that the offsets hold.
#ifndef VELMORA_HOST_FILTER_H
#define VELMORA_HOST_FILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL_HOST;  // the host's BOOL: 1 TRUE, 0 FALSE
#define HOST_TRUE 1
#define HOST_FALSE 0

// One pixel of the host's image: three signed 16-bit values, 6 bytes.
typedef struct {
  int16_t y;
  int16_t cb;
  int16_t cr;
} PIXEL_YC;

typedef struct FILTER FILTER;
typedef struct FILTER_PROC_INFO FILTER_PROC_INFO;

typedef void (*MULTI_THREAD_FUNC)(int thread_id, int thread_num, void* param1, void* param2);
typedef BOOL_HOST (*EXEC_MULTI_THREAD_FUNC)(MULTI_THREAD_FUNC func, void* param1, void* param2);
typedef BOOL_HOST (*FILTER_PROC_FUNC)(FILTER* fp, FILTER_PROC_INFO* fpip);
typedef BOOL_HOST (*FILTER_INIT_FUNC)(FILTER* fp);

// The filtering cache: the images a filter's input has at other frames.
// Setting its size (the cached images' width and height, and how many frames)
// comes before any image is asked for; an image's rows then lie w pixels
// apart. The image is null where the host has none for frame n.
typedef BOOL_HOST (*SET_YCP_FILTERING_CACHE_SIZE)(FILTER* fp, int w, int h, int d, int flag);
typedef PIXEL_YC* (*GET_YCP_FILTERING_CACHE_EX)(FILTER* fp, void* editp, int n, int* w, int* h);

// The host's table of services: the multi-thread executor and the filtering cache.
typedef struct {
  void* services_before_cache[44];
  SET_YCP_FILTERING_CACHE_SIZE set_ycp_filtering_cache_size;
  void* services_before_cache_ex[5];
  GET_YCP_FILTERING_CACHE_EX get_ycp_filtering_cache_ex;
  EXEC_MULTI_THREAD_FUNC exec_multi_thread_func;  // may be null
  void* services_after_executor[16];
} EXFUNC;

// The descriptor (FILTER_DLL) and the host's run-time copy (FILTER) share one
// layout; the host fills the track, check and exfunc slots of its copy.
struct FILTER {
  int flag;
  int x;
  int y;
  const char* name;
  int track_n;
  const char* const* track_name;
  const int* track_default;
  const int* track_s;
  const int* track_e;
  int check_n;
  const char* const* check_name;
  const int* check_default;
  FILTER_PROC_FUNC func_proc;
  FILTER_INIT_FUNC func_init;
  void* slot_38[3];
  int* track;
  int* check;
  void* slot_4c[2];
  const char* information;
  void* slot_58[2];
  EXFUNC* exfunc;
  void* slot_64[10];
};
typedef FILTER FILTER_DLL;

#define FILTER_FLAG_EX_INFORMATION 0x00040000

// One frame as the host hands it to func_proc.
struct FILTER_PROC_INFO {
  int flag;
  PIXEL_YC* ycp_edit;  // input, and where the host takes the result from
  PIXEL_YC* ycp_temp;  // scratch of the same geometry
  int w;
  int h;
  int max_w;  // row stride in pixels
  int max_h;
  int frame;    // this frame's number, from 0
  int frame_n;  // the frames there are
  void* slot_24[6];
  void* editp;  // the host's edit handle, for the cache
  int slot_40[10];
};

#ifdef __cplusplus
}  // extern "C"
#endif

// The 32-bit layout is the host's contract; the 64-bit build only needs the
// same fields, so the offsets are pinned where pointers are 4 bytes.
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC");
static_assert(offsetof(FILTER, flag) == 0x00, "flag");
static_assert(offsetof(FILTER, x) == 0x04, "x");
static_assert(offsetof(FILTER, y) == 0x08, "y");
static_assert(offsetof(FILTER, name) == 0x0C, "name");
static_assert(offsetof(FILTER, track_n) == 0x10, "track_n");
static_assert(offsetof(FILTER, track_name) == 0x14, "track_name");
static_assert(offsetof(FILTER, track_default) == 0x18, "track_default");
static_assert(offsetof(FILTER, track_s) == 0x1C, "track_s");
static_assert(offsetof(FILTER, track_e) == 0x20, "track_e");
static_assert(offsetof(FILTER, check_n) == 0x24, "check_n");
static_assert(offsetof(FILTER, check_name) == 0x28, "check_name");
static_assert(offsetof(FILTER, check_default) == 0x2C, "check_default");
static_assert(offsetof(FILTER, func_proc) == 0x30, "func_proc");
static_assert(offsetof(FILTER, func_init) == 0x34, "func_init");
static_assert(offsetof(FILTER, track) == 0x44, "track");
static_assert(offsetof(FILTER, check) == 0x48, "check");
static_assert(offsetof(FILTER, information) == 0x54, "information");
static_assert(offsetof(FILTER, exfunc) == 0x60, "exfunc");
static_assert(sizeof(FILTER) == 140, "FILTER_DLL is 35 words");
static_assert(offsetof(EXFUNC, exec_multi_thread_func) == 0xCC, "exec_multi_thread_func");
static_assert(offsetof(EXFUNC, set_ycp_filtering_cache_size) == 0xB0,
              "set_ycp_filtering_cache_size");
static_assert(offsetof(EXFUNC, get_ycp_filtering_cache_ex) == 0xC8, "get_ycp_filtering_cache_ex");
static_assert(offsetof(FILTER_PROC_INFO, max_h) == 0x18, "max_h");
static_assert(offsetof(FILTER_PROC_INFO, frame) == 0x1C, "frame");
static_assert(offsetof(FILTER_PROC_INFO, frame_n) == 0x20, "frame_n");
static_assert(offsetof(FILTER_PROC_INFO, editp) == 0x3C, "editp");
static_assert(sizeof(FILTER_PROC_INFO) == 0x68, "FILTER_PROC_INFO");
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 0x04, "ycp_edit");
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 0x08, "ycp_temp");
static_assert(offsetof(FILTER_PROC_INFO, w) == 0x0C, "w");
static_assert(offsetof(FILTER_PROC_INFO, h) == 0x10, "h");
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 0x14, "max_w");
#endif

#endif  // VELMORA_HOST_FILTER_H
