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
#include "standin/program_dir.h"
#include "standin/pool.h"

namespace standin {

// The plug-in as loaded: on Windows the DLL through LoadLibrary, natively the
// linked plug-in code.
struct Plugin {
  FILTER_DLL* table = nullptr;
  GetFilterTableFunc get_filter_table = nullptr;
  void* module = nullptr;
};

// Windows: path is the DLL (default velmora.auf beside the program); both export
// names must lead to one entry. Natively path is ignored.
bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error);
void UnloadPlugin(Plugin* plugin);
// The plug-in loaded once for the whole process and kept, for the tests and
// programs that use one table throughout; null, with *error, where it cannot
// be loaded.
const FILTER_DLL* LoadedTable(std::string* error);

class Host {
 public:
  // threads: the pool's size; 0 offers no multi-thread service (a null entry).
  Host(const FILTER_DLL* table, int threads);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  BOOL_HOST Init();  // func_init, once before any frame
  BOOL_HOST Process(FILTER_PROC_INFO* fpip);  // func_proc for one frame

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
};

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
