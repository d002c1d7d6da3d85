#include "exedit2/standin/host2.h"

#include <stdio.h>
#include <string.h>

#include "standin/program_dir.h"

namespace standin2 {
namespace {

// The callbacks carry no context: the call they belong to is the thread's.
thread_local VideoCall* t_call = nullptr;

// Whether [p, p + bytes) is committed memory that the plug-in may write.
bool Writable(const void* p, size_t bytes) {
  const char* at = static_cast<const char*>(p);
  const char* end = at + bytes;
  while (at < end) {
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(at, &m, sizeof m) == 0 || m.State != MEM_COMMIT) return false;
    if (!(m.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE | PAGE_WRITECOPY))) return false;
    at = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
  }
  return true;
}

void GetImageData(exedit2::PIXEL_RGBA* buffer) {
  VideoCall* c = t_call;
  ++c->gets;
  const size_t bytes = static_cast<size_t>(c->width) * c->height * sizeof(exedit2::PIXEL_RGBA);
  if (!Writable(buffer, bytes)) {
    c->buffer_fault = "get_image_data: the buffer does not hold the image";
    return;
  }
  memcpy(buffer, c->image, bytes);
}

void SetImageData(const exedit2::PIXEL_RGBA* buffer, int width, int height) {
  VideoCall* c = t_call;
  ++c->sets;
  c->result_width = width;
  c->result_height = height;
  if (width <= 0 || height <= 0) return;
  const size_t n = static_cast<size_t>(width) * height;
  if (!Writable(buffer, n * sizeof(exedit2::PIXEL_RGBA))) {
    c->buffer_fault = "set_image_data: the buffer does not hold the image";
    return;
  }
  c->result.assign(buffer, buffer + n);
}

void* NoTexture() { return nullptr; }

// The log, as the host keeps one for all: plug-ins write from any thread.
SRWLOCK g_log_lock = SRWLOCK_INIT;
std::vector<LogLine>* g_log = new std::vector<LogLine>();  // never freed: the DLL may log late

void Append(const char* level, const wchar_t* message) {
  AcquireSRWLockExclusive(&g_log_lock);
  g_log->push_back({level, message != nullptr ? message : L"(null)"});
  ReleaseSRWLockExclusive(&g_log_lock);
}

exedit2::LOG_HANDLE g_logger = {
    [](exedit2::LOG_HANDLE*, const wchar_t* m) { Append("log", m); },
    [](exedit2::LOG_HANDLE*, const wchar_t* m) { Append("info", m); },
    [](exedit2::LOG_HANDLE*, const wchar_t* m) { Append("warn", m); },
    [](exedit2::LOG_HANDLE*, const wchar_t* m) { Append("error", m); },
    [](exedit2::LOG_HANDLE*, const wchar_t* m) { Append("verbose", m); },
};

template <class F>
F Export(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace

std::vector<LogLine> LoggedLines() {
  AcquireSRWLockShared(&g_log_lock);
  std::vector<LogLine> lines = *g_log;
  ReleaseSRWLockShared(&g_log_lock);
  return lines;
}

void ClearLog() {
  AcquireSRWLockExclusive(&g_log_lock);
  g_log->clear();
  ReleaseSRWLockExclusive(&g_log_lock);
}

std::wstring ProgramDir() { return standin::ProgramDirW(); }

bool Load(const std::wstring& path, Plugin* plugin, std::string* error, uint32_t host_version) {
  const std::wstring file = path.empty() ? ProgramDir() + L"velmora.auf2" : path;
  HMODULE m = LoadLibraryW(file.c_str());
  if (m == nullptr) {
    *error = "cannot load velmora.auf2 (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  auto get = Export<exedit2::GetFilterPluginTableFunc>(m, "GetFilterPluginTable");
  auto required = Export<exedit2::RequiredVersionFunc>(m, "RequiredVersion");
  auto logger = Export<exedit2::InitializeLoggerFunc>(m, "InitializeLogger");
  plugin->initialize = Export<exedit2::InitializePluginFunc>(m, "InitializePlugin");
  plugin->uninitialize = Export<exedit2::UninitializePluginFunc>(m, "UninitializePlugin");
  if (get == nullptr) {
    *error = "velmora.auf2 exports no GetFilterPluginTable";
    FreeLibrary(m);
    return false;
  }
  plugin->required_version = required != nullptr ? required() : 0;
  if (plugin->required_version > host_version) {
    *error = "velmora.auf2 needs version " + std::to_string(plugin->required_version) +
             " of the editor; this is " + std::to_string(host_version);
    FreeLibrary(m);
    return false;
  }
  if (logger != nullptr) logger(&g_logger);
  if (plugin->initialize != nullptr && !plugin->initialize(host_version)) {
    *error = "InitializePlugin refused";
    FreeLibrary(m);
    return false;
  }
  plugin->module = m;
  plugin->table = get();
  if (plugin->table == nullptr) {
    *error = "GetFilterPluginTable returned no table";
    Unload(plugin);
    return false;
  }
  memcpy(&plugin->read, plugin->table, sizeof plugin->read);
  return true;
}

const LanguageSection* LanguageFile::Find(const std::string& name) const {
  for (const LanguageSection& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

bool ParseLanguage(const std::string& bytes, LanguageFile* file, std::string* error) {
  *file = LanguageFile();
  std::string text = bytes;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (!text.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0) == 0) {
    *error = "not UTF-8";
    return false;
  }
  size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) {
        *error = where + "a section head that does not end in ]";
        return false;
      }
      const std::string name = line.substr(1, line.size() - 2);
      if (file->Find(name) != nullptr) {
        *error = where + "section [" + name + "] twice";
        return false;
      }
      file->sections.push_back({name, {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = where + (eq == 0 ? "an empty key" : "neither a section, an entry nor a comment");
      return false;
    }
    if (file->sections.empty()) {
      *error = where + "an entry before any section";
      return false;
    }
    LanguageSection& section = file->sections.back();
    const std::string key = line.substr(0, eq);
    for (const auto& e : section.entries)
      if (e.first == key) {
        *error = where + "key " + key + " twice in [" + section.name + "]";
        return false;
      }
    section.entries.push_back({key, line.substr(eq + 1)});
  }
  return true;
}

bool ReadLanguageFile(const std::wstring& path, LanguageFile* file, std::string* error) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) {
    *error = "cannot open the language file";
    return false;
  }
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return ParseLanguage(bytes, file, error);
}

std::wstring LanguageDir() { return ProgramDir() + L"Language\\"; }

void Unload(Plugin* plugin) {
  if (plugin->module == nullptr) return;
  if (plugin->uninitialize != nullptr) plugin->uninitialize();
  FreeLibrary(plugin->module);
  *plugin = Plugin();
}

void* FindItem(const exedit2::FILTER_PLUGIN_TABLE& table, const wchar_t* type,
               const wchar_t* name) {
  for (void** item = table.items; item != nullptr && *item != nullptr; ++item) {
    const wchar_t* const* head = static_cast<const wchar_t* const*>(*item);
    if (wcscmp(head[0], type) == 0 && wcscmp(head[1], name) == 0) return *item;
  }
  return nullptr;
}

bool ProcessVideo(const exedit2::FILTER_PLUGIN_TABLE& table, VideoCall* call) {
  exedit2::SCENE_INFO scene = {call->width, call->height, 30, 1, 48000};
  exedit2::OBJECT_INFO object = {};
  object.id = 1;
  object.frame_total = 1;
  object.width = call->width;
  object.height = call->height;
  exedit2::PROC_VIDEO video = {&scene, &object, GetImageData, SetImageData, NoTexture, NoTexture};
  VideoCall* outer = t_call;
  t_call = call;
  const bool ok = table.func_proc_video(&video);
  t_call = outer;
  return ok;
}

}  // namespace standin2
