// The project's stand-in for the editor: loads the plug-in, keeps the user's
// settings in a run-time FILTER, owns the frame's two images and calls the
// plug-in exactly as the editor does.
#ifndef VELMORA_STANDIN_HOST_H
#define VELMORA_STANDIN_HOST_H

#include <memory>
#include <string>
#include <vector>

#include "host/filter.h"
#include "standin/host_call.h"
#include "standin/pool.h"
#include "standin/program_dir.h"

namespace standin {

// The plug-in as loaded: on Windows the DLL through LoadLibrary, natively the
// linked plug-in code.
struct Plugin {
  FILTER_DLL* table = nullptr;
  GetFilterTableFunc get_filter_table = nullptr;
  // Every table, as GetFilterTableList returns them (empty where it is absent).
  std::vector<FILTER_DLL*> tables;
  void* module = nullptr;
};

// Windows: path is the DLL (default velmora.auf beside the program); both export
// names of each function must lead to one entry. Natively path is ignored.
bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error);
void UnloadPlugin(Plugin* plugin);
// The plug-in loaded once for the whole process and kept, for the tests and
// programs that use one table throughout; null, with *error, where it cannot
// be loaded.
const FILTER_DLL* LoadedTable(std::string* error);
// The same plug-in's tables from GetFilterTableList.
const std::vector<FILTER_DLL*>& LoadedTables(std::string* error);

// The frames of a clip as the host's filtering cache serves them: the input of
// the filter at each frame, rows max_w pixels apart.
struct Clip {
  int w = 0, h = 0, max_w = 0;
  std::vector<const PIXEL_YC*> frames;
};

class Host {
 public:
  // threads: the pool's size; 0 offers no multi-thread service (a null entry).
  Host(const FILTER_DLL* table, int threads);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  BOOL_HOST Init();                           // func_init, once before any frame
  BOOL_HOST Process(FILTER_PROC_INFO* fpip);  // func_proc for one frame
  // func_proc for frame `frame` of the clip, whose cache then serves the clip's
  // other frames; fpip holds that frame's images.
  BOOL_HOST ProcessFrame(FILTER_PROC_INFO* fpip, const Clip& clip, int frame);
  // What the filter asked of the cache during the last frame: the size it set
  // (0 where it set none) and the frames it took.
  int cache_frames() const { return cache_d_; }
  const std::vector<int>& frames_taken() const { return taken_; }

  void SetTrack(int index, int value) { track_.at(index) = value; }
  void SetCheck(int index, int value) { check_.at(index) = value; }
  int track(int index) const { return track_.at(index); }
  int check(int index) const { return check_.at(index); }
  void SetThreads(int threads);
  int threads() const { return pool_ ? pool_->threads() : 0; }
  EXFUNC* exfunc() { return &exfunc_; }

 private:
  FILTER filter_;
  std::vector<int> track_;
  std::vector<int> check_;
  EXFUNC exfunc_;
  std::unique_ptr<ThreadPool> pool_;

  friend BOOL_HOST SetCacheSize(FILTER*, int, int, int, int);
  friend PIXEL_YC* CachedFrame(FILTER*, void*, int, int*, int*);
  const Clip* clip_ = nullptr;
  int cache_w_ = 0, cache_h_ = 0, cache_d_ = 0;
  std::vector<std::vector<PIXEL_YC>> cache_;  // the images handed out this frame
  std::vector<int> taken_;
};
BOOL_HOST SetCacheSize(FILTER* fp, int w, int h, int d, int flag);
PIXEL_YC* CachedFrame(FILTER* fp, void* editp, int n, int* w, int* h);

// A frame's record as the host hands it to func_proc: its two images and
// their shared geometry, every other field zero.
FILTER_PROC_INFO ProcInfo(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int max_w);

// The two images of a frame, owned by the stand-in: 16-byte aligned, with the
// stride rounded up to a multiple of 8 pixels as the editor keeps it.
class FrameBuffers {
 public:
  FrameBuffers(int w, int h);
  FrameBuffers(int w, int h, int max_w);
  FILTER_PROC_INFO* info() { return &info_; }
  int w() const { return info_.w; }
  int h() const { return info_.h; }
  // A row of the image that ycp_edit points to now: the input before a frame,
  // the result after it.
  PIXEL_YC* EditRow(int y) { return info_.ycp_edit + static_cast<size_t>(y) * info_.max_w; }
  const PIXEL_YC* EditRow(int y) const {
    return info_.ycp_edit + static_cast<size_t>(y) * info_.max_w;
  }

 private:
  struct AlignedFree {
    void operator()(void* p) const;
  };
  std::unique_ptr<PIXEL_YC, AlignedFree> a_, b_;
  FILTER_PROC_INFO info_;
};

}  // namespace standin

#endif  // VELMORA_STANDIN_HOST_H
