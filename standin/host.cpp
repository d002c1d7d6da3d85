#include "standin/host.h"

#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>

#include "plugin/plugin.h"
#endif

#include "engine/image.h"

namespace standin {
namespace {

// The pool behind the EXFUNC entry: the service has no context argument, and
// the plug-in calls it on the thread that called func_proc.
thread_local ThreadPool* g_active_pool = nullptr;

BOOL_HOST ExecMultiThread(MULTI_THREAD_FUNC func, void* param1, void* param2) {
  g_active_pool->Run(func, param1, param2);
  return HOST_TRUE;
}

}  // namespace

bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error) {
#ifdef _WIN32
  const std::string file = path.empty() ? ProgramDir() + "velmora.auf" : path;
  HMODULE m = LoadLibraryA(file.c_str());
  if (m == nullptr) {
    *error = "cannot load " + file + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  FARPROC plain = GetProcAddress(m, "GetFilterTable");
  FARPROC decorated = GetProcAddress(m, "GetFilterTable@0");
  if (plain == nullptr || plain != decorated) {
    *error = file + ": GetFilterTable and GetFilterTable@0 must name one entry";
    FreeLibrary(m);
    return false;
  }
  plugin->module = m;
  plugin->get_filter_table = reinterpret_cast<GetFilterTableFunc>(reinterpret_cast<void*>(plain));
#else
  (void)path;
  (void)error;
  plugin->module = nullptr;
  plugin->get_filter_table = GetFilterTable;
#endif
  plugin->table = CallGetFilterTable(plugin->get_filter_table);
  return true;
}

const FILTER_DLL* LoadedTable(std::string* error) {
  static Plugin plugin;
  static std::string load_error;
  static const bool loaded = LoadPlugin("", &plugin, &load_error);
  if (!loaded) *error = load_error;
  return loaded ? plugin.table : nullptr;
}

void UnloadPlugin(Plugin* plugin) {
#ifdef _WIN32
  if (plugin->module != nullptr) FreeLibrary(static_cast<HMODULE>(plugin->module));
#endif
  *plugin = Plugin();
}

Host::Host(const FILTER_DLL* table, int threads) {
  // The run-time FILTER starts as a copy of the descriptor's words.
  memcpy(&filter_, table, sizeof filter_);
  track_.assign(table->track_default, table->track_default + table->track_n);
  check_.assign(table->check_default, table->check_default + table->check_n);
  memset(&exfunc_, 0, sizeof exfunc_);
  filter_.track = track_.data();
  filter_.check = check_.data();
  filter_.exfunc = &exfunc_;
  SetThreads(threads);
}

void Host::SetThreads(int threads) {
  pool_.reset();
  exfunc_.exec_multi_thread_func = nullptr;
  if (threads > 0) {
    pool_.reset(new ThreadPool(threads));
    exfunc_.exec_multi_thread_func = ExecMultiThread;
  }
}

BOOL_HOST Host::Init() { return CallInit(filter_.func_init, &filter_); }

BOOL_HOST Host::Process(FILTER_PROC_INFO* fpip) {
  g_active_pool = pool_.get();
  return CallProc(filter_.func_proc, &filter_, fpip);
}

void FrameBuffers::AlignedFree::operator()(void* p) const { engine::FreeAligned(p); }

namespace {
PIXEL_YC* AllocateImage(int max_w, int h) {
  const size_t bytes = static_cast<size_t>(max_w) * (h > 0 ? h : 1) * sizeof(PIXEL_YC);
  void* p = engine::AllocateAligned(bytes);
  if (p != nullptr) memset(p, 0, bytes);
  return static_cast<PIXEL_YC*>(p);
}
}  // namespace

FILTER_PROC_INFO ProcInfo(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int max_w) {
  FILTER_PROC_INFO info;
  memset(&info, 0, sizeof info);
  info.ycp_edit = edit;
  info.ycp_temp = temp;
  info.w = w;
  info.h = h;
  info.max_w = max_w;
  return info;
}

FrameBuffers::FrameBuffers(int w, int h) : FrameBuffers(w, h, engine::RowPixels(w)) {}

FrameBuffers::FrameBuffers(int w, int h, int max_w)
    : a_(AllocateImage(max_w, h)),
      b_(AllocateImage(max_w, h)),
      info_(ProcInfo(a_.get(), b_.get(), w, h, max_w)) {}

}  // namespace standin
