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

// The host whose func_proc call is running on this thread, for the cache's calls.
thread_local Host* g_active_host = nullptr;

// The plug-in's list of tables, or null where it exports none.
FILTER_DLL** ListOf(GetFilterTableListFunc f) {
  return f != nullptr ? CallGetFilterTableList(f) : nullptr;
}

#ifdef _WIN32
// Both names of an export, which must lead to one entry; null where neither exists.
FARPROC BothNames(HMODULE m, const char* plain_name, const char* decorated_name, bool* same) {
  FARPROC plain = GetProcAddress(m, plain_name);
  *same = plain == GetProcAddress(m, decorated_name);
  return plain;
}
#endif

}  // namespace

BOOL_HOST SetCacheSize(FILTER*, int w, int h, int d, int) {
  Host* host = g_active_host;
  if (host == nullptr || w <= 0 || h <= 0 || d <= 0) return HOST_FALSE;
  host->cache_w_ = w;
  host->cache_h_ = h;
  host->cache_d_ = d;
  return HOST_TRUE;
}

// Frame n of the clip copied into an image of the cache's width, as the host's
// cache holds it; null before the size is set, outside the clip, or where the
// frame does not fit the size set.
PIXEL_YC* CachedFrame(FILTER*, void* editp, int n, int* w, int* h) {
  Host* host = static_cast<Host*>(editp);
  if (host == nullptr || host != g_active_host || host->clip_ == nullptr) return nullptr;
  const Clip& clip = *host->clip_;
  if (host->cache_d_ <= 0 || n < 0 || n >= static_cast<int>(clip.frames.size())) return nullptr;
  if (clip.w > host->cache_w_ || clip.h > host->cache_h_) return nullptr;
  host->taken_.push_back(n);
  *w = clip.w;
  *h = clip.h;
  // A clip laid out at the cache's width is the cache itself.
  if (clip.max_w == host->cache_w_) return const_cast<PIXEL_YC*>(clip.frames[n]);
  std::vector<PIXEL_YC> image(static_cast<size_t>(host->cache_w_) * host->cache_h_);
  for (int y = 0; y < clip.h; ++y)
    memcpy(&image[static_cast<size_t>(y) * host->cache_w_],
           clip.frames[n] + static_cast<size_t>(y) * clip.max_w, sizeof(PIXEL_YC) * clip.w);
  host->cache_.push_back(std::move(image));
  return host->cache_.back().data();
}

bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error) {
#ifdef _WIN32
  const std::string file = path.empty() ? ProgramDir() + "velmora.auf" : path;
  HMODULE m = LoadLibraryA(file.c_str());
  if (m == nullptr) {
    *error = "cannot load " + file + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  bool same = false, list_same = false;
  FARPROC plain = BothNames(m, "GetFilterTable", "GetFilterTable@0", &same);
  FARPROC list = BothNames(m, "GetFilterTableList", "GetFilterTableList@0", &list_same);
  if (plain == nullptr || !same || !list_same) {
    *error = file + ": GetFilterTable and GetFilterTable@0 (and GetFilterTableList and " +
             "GetFilterTableList@0) must name one entry";
    FreeLibrary(m);
    return false;
  }
  plugin->module = m;
  plugin->get_filter_table = reinterpret_cast<GetFilterTableFunc>(reinterpret_cast<void*>(plain));
  const GetFilterTableListFunc get_list =
      reinterpret_cast<GetFilterTableListFunc>(reinterpret_cast<void*>(list));
#else
  (void)path;
  (void)error;
  plugin->module = nullptr;
  plugin->get_filter_table = GetFilterTable;
  const GetFilterTableListFunc get_list = GetFilterTableList;
#endif
  plugin->table = CallGetFilterTable(plugin->get_filter_table);
  plugin->tables.clear();
  for (FILTER_DLL** t = ListOf(get_list); t != nullptr && *t != nullptr; ++t)
    plugin->tables.push_back(*t);
  return true;
}

namespace {
const Plugin* LoadedPlugin(std::string* error) {
  static Plugin plugin;
  static std::string load_error;
  static const bool loaded = LoadPlugin("", &plugin, &load_error);
  if (!loaded) *error = load_error;
  return loaded ? &plugin : nullptr;
}
}  // namespace

const FILTER_DLL* LoadedTable(std::string* error) {
  const Plugin* p = LoadedPlugin(error);
  return p != nullptr ? p->table : nullptr;
}

const std::vector<FILTER_DLL*>& LoadedTables(std::string* error) {
  static const std::vector<FILTER_DLL*> none;
  const Plugin* p = LoadedPlugin(error);
  return p != nullptr ? p->tables : none;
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
  exfunc_.set_ycp_filtering_cache_size = SetCacheSize;
  exfunc_.get_ycp_filtering_cache_ex = CachedFrame;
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
  g_active_host = this;
  cache_.clear();
  taken_.clear();
  cache_d_ = 0;
  const BOOL_HOST ok = CallProc(filter_.func_proc, &filter_, fpip);
  g_active_host = nullptr;
  return ok;
}

BOOL_HOST Host::ProcessFrame(FILTER_PROC_INFO* fpip, const Clip& clip, int frame) {
  clip_ = &clip;
  fpip->frame = frame;
  fpip->frame_n = static_cast<int>(clip.frames.size());
  fpip->editp = this;
  const BOOL_HOST ok = Process(fpip);
  clip_ = nullptr;
  return ok;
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
