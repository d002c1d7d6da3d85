// The project's stand-in for the 64-bit editor, AviUtl ExEdit2: loads
// velmora.auf2 as the editor does, keeps the log it hands the plug-in, writes
// the settings into the table's records and calls func_proc_video with the
// editor's image callbacks.
#ifndef VELMORA_STANDIN2_HOST2_H
#define VELMORA_STANDIN2_HOST2_H

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "host/exedit2.h"

namespace standin2 {

// A version number of the editor, passed to InitializePlugin.
constexpr uint32_t kHostVersion = 2003300;

struct Plugin {
  HMODULE module = nullptr;
  exedit2::FILTER_PLUGIN_TABLE* table = nullptr;
  // The table as the editor reads it when it loads the plug-in: all of it,
  // at the newest SDK's size, whatever size the plug-in declared.
  exedit2::FILTER_PLUGIN_TABLE read = {};
  uint32_t required_version = 0;  // what RequiredVersion returned; 0: not exported
  exedit2::InitializePluginFunc initialize = nullptr;
  exedit2::UninitializePluginFunc uninitialize = nullptr;
};

// The folder of the running program, with a trailing separator.
std::wstring ProgramDir();

// Loads the DLL (default: velmora.auf2 beside the program) as a host of
// version `host_version`: refuses it where RequiredVersion names a newer
// host, then calls InitializeLogger and InitializePlugin where they are
// exported, then GetFilterPluginTable. False, with *error, where any step
// fails.
bool Load(const std::wstring& path, Plugin* plugin, std::string* error,
          uint32_t host_version = kHostVersion);
// UninitializePlugin where it is exported, then FreeLibrary.
void Unload(Plugin* plugin);

// A language file as the editor reads one: UTF-8 (a byte order mark allowed),
// lines of `;` comments, `[section]` heads and `key=value` entries (CR LF or
// LF), kept in UTF-8 as written.
struct LanguageSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};
struct LanguageFile {
  std::vector<LanguageSection> sections;
  const LanguageSection* Find(const std::string& name) const;
};
// False, with *error naming the line, for text that is not UTF-8, an entry
// before any section, a line of no kind, an empty key, or a section or a key
// within one given twice.
bool ParseLanguage(const std::string& bytes, LanguageFile* file, std::string* error);
bool ReadLanguageFile(const std::wstring& path, LanguageFile* file, std::string* error);
// The editor's Language folder as the stand-in lays it out: beside the program,
// as the package puts it beside Plugin.
std::wstring LanguageDir();

// A setting record of the table by its type and name, or null.
void* FindItem(const exedit2::FILTER_PLUGIN_TABLE& table, const wchar_t* type, const wchar_t* name);

// One object's image as the editor holds it, and what the plug-in hands back.
struct VideoCall {
  const exedit2::PIXEL_RGBA* image = nullptr;  // width x height, row after row
  int width = 0, height = 0;
  std::vector<exedit2::PIXEL_RGBA> result;  // as set_image_data handed it back
  int result_width = -1, result_height = -1;
  int gets = 0, sets = 0;
  bool returned = false;  // what func_proc_video returned, where the caller keeps it
  // "" unless a callback found the plug-in's buffer too small for the image.
  std::string buffer_fault;
};

// A line the plug-in wrote to the host's log: its level ("log", "info",
// "warn", "error" or "verbose") and its text. The process has one log.
struct LogLine {
  std::string level;
  std::wstring text;
};
std::vector<LogLine> LoggedLines();
void ClearLog();

// func_proc_video for one object, on the calling thread: get_image_data
// copies the image into the plug-in's buffer, set_image_data copies the
// result out. Returns what func_proc_video returned.
bool ProcessVideo(const exedit2::FILTER_PLUGIN_TABLE& table, VideoCall* call);

}  // namespace standin2

#endif  // VELMORA_STANDIN2_HOST2_H
